/*
 * Keeps a JSON object in one file shared between processes, with a flock taken on a sibling
 * ".lock" file. read takes a shared lock and returns an empty object for anything unusable. update
 * takes an exclusive lock, parses the file and lets the caller change the object. It then writes a
 * temporary file, syncs it and renames it over the document.
 */
#include "platform/emulated/json_store.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tl::platform::json_store {
namespace {

// The lock lives in a file of its own: the document itself is replaced by rename, which would leave a lock on
// the old inode behind.
class FileLock {
 public:
  // operation is a flock mode such as LOCK_SH or LOCK_EX, and the constructor blocks until the
  // lock is granted.
  FileLock(const std::filesystem::path& file, int operation) {
    const std::string lockPath = file.string() + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Interrupted waits are retried. Any other failure leaves fd_ at -1, so held() reports false.
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::optional<nlohmann::json> parse(const std::filesystem::path& file, bool& missing) {
  missing = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // missing separates an absent file from one that exists but cannot be opened.
    missing = errno == ENOENT;
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Parsing without exceptions marks bad text as discarded. Valid JSON that is not an object, such
  // as an array, is rejected too.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool replace(const std::filesystem::path& file, const nlohmann::json& document) {
  // The pid plus a per-process counter gives each write its own temporary name, so writers do not
  // share one.
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      file.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data is synced before the rename makes it visible under the document's name.
  const bool written = writeAll(fd, document.dump(2) + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

nlohmann::json read(const std::filesystem::path& file) {
  // read goes ahead even when the lock could not be taken.
  FileLock lock(file, LOCK_SH);
  bool missing = false;
  auto document = parse(file, missing);
  return document ? *document : nlohmann::json::object();
}

bool update(const std::filesystem::path& file, const std::function<bool(nlohmann::json&)>& change) {
  FileLock lock(file, LOCK_EX);
  if (!lock.held()) return false;
  bool missing = false;
  auto document = parse(file, missing);
  if (!document) {
    // A damaged file is kept aside for inspection rather than silently overwritten.
    if (!missing) {
      std::error_code ignored;
      std::filesystem::rename(file, file.string() + ".corrupt", ignored);
    }
    document = nlohmann::json::object();
  }
  try {
    // If change returns false or throws a JSON exception, nothing is written back.
    if (!change(*document)) return false;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return replace(file, *document);
}

}  // namespace tl::platform::json_store
