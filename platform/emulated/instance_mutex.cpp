#include "platform/instance_mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/encoding.h"
#include "platform/prefix.h"

namespace tl::platform {
namespace {

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex(uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// A folder only this user can write to: $XDG_RUNTIME_DIR, else /tmp/tessalune-<uid>. A folder someone else
// owns, or a link planted in its place, is refused rather than trusted.
std::optional<std::string> lockFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        ::access(runtime, W_OK) == 0) {
      return std::string(runtime);
    }
  }
  const std::string folder = "/tmp/tessalune-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return folder;
}

// Names are local to the user's session and, as with Wine's named objects, to the emulated machine: two
// prefixes are two machines. The readable part keeps only safe characters; the hash tells names apart.
std::string lockFileName(std::wstring_view name) {
  const std::string utf8 = toUtf8(name);
  std::string readable;
  for (char c : utf8) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '{' || c == '}';
    if (safe && readable.size() < 64) readable.push_back(c);
  }
  const std::string machine = prefixRoot().string();
  return "mutex-" + readable + "-" + hex(fnv1a(machine + '\0' + utf8)) + ".lock";
}

}  // namespace

std::unique_ptr<InstanceMutex> InstanceMutex::create(std::wstring_view name, Result& result) {
  result = Result::Failed;
  const auto folder = lockFolder();
  if (!folder) return nullptr;
  const std::string path = *folder + "/" + lockFileName(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    result = errno == EWOULDBLOCK ? Result::AlreadyExists : Result::Failed;
    ::close(fd);
    return nullptr;
  }
  result = Result::Created;
  return std::unique_ptr<InstanceMutex>(new InstanceMutex(fd));
}

// The file stays: removing it would let a newcomer lock a fresh inode while a waiter holds the old one.
InstanceMutex::~InstanceMutex() { ::close(handle_); }

}  // namespace tl::platform
