/*
 * Runs file operations on Windows-style paths by translating each path through toHostPath and then
 * calling POSIX or std::filesystem. A path that does not map, such as one on an unmapped drive
 * letter, makes each function fail with false, nullopt or nullptr. Descriptors opened here use
 * close-on-exec. WritableFile owns one descriptor, tracked by open_, from open until close or
 * destruction.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drives.h"

namespace tl::platform {
namespace {

std::optional<std::filesystem::path> mapped(std::wstring_view path) { return toHostPath(path); }

}  // namespace

bool fileExists(std::wstring_view path) {
  const auto host = mapped(path);
  struct stat info {};
  return host && ::stat(host->c_str(), &info) == 0;
}

std::optional<FileStamp> fileStamp(std::wstring_view path) {
  const auto host = mapped(path);
  struct stat info {};
  // Directories yield nullopt. stat follows links, so the stamp describes the link's target.
  if (!host || ::stat(host->c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.volume = static_cast<uint64_t>(info.st_dev);
  stamp.index = static_cast<uint64_t>(info.st_ino);
  stamp.size = static_cast<uint64_t>(info.st_size);
  // Seconds and nanoseconds are folded into one count; for example, 2 s and 5 ns give 2000000005.
  stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

bool isDirectory(std::wstring_view path) {
  const auto host = mapped(path);
  struct stat info {};
  return host && ::stat(host->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<uint64_t> fileSize(std::wstring_view path) {
  const auto host = mapped(path);
  struct stat info {};
  if (!host || ::stat(host->c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

bool removeFile(std::wstring_view path) {
  const auto host = mapped(path);
  if (!host) return false;
  // A file that is already absent counts as removed, so a repeated removal succeeds.
  return ::unlink(host->c_str()) == 0 || errno == ENOENT;
}

bool renameReplacing(std::wstring_view from, std::wstring_view to) {
  const auto source = mapped(from);
  const auto target = mapped(to);
  if (!source || !target) return false;
  if (::rename(source->c_str(), target->c_str()) == 0) return true;
  // Only a cross-device failure falls back to copying; any other rename error is reported as
  // false.
  if (errno != EXDEV) return false;
  // Different volumes: copy, then drop the source, as a move across drives does.
  std::error_code error;
  std::filesystem::copy_file(*source, *target, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  // If this unlink fails, the target already holds the copy, yet false is returned.
  return ::unlink(source->c_str()) == 0;
}

bool createDirectories(std::wstring_view path) {
  const auto host = mapped(path);
  if (!host) return false;
  std::error_code error;
  std::filesystem::create_directories(*host, error);
  // Success is judged by whether a directory exists afterwards. A folder that already existed
  // returns true, while a file in its place returns false.
  return std::filesystem::is_directory(*host, error);
}

std::FILE* openFile(std::wstring_view path, const char* mode) {
  const auto host = mapped(path);
  if (!host || mode == nullptr) return nullptr;
  // "e": close-on-exec, so children we start never inherit the installer's files.
  const std::string withCloseOnExec = std::string(mode) + "e";
  return std::fopen(host->c_str(), withCloseOnExec.c_str());
}

std::unique_ptr<WritableFile> WritableFile::open(std::wstring_view path, Mode mode) {
  const auto host = mapped(path);
  if (!host) return nullptr;
  // Any mode other than CreateOrTruncate opens an existing file without truncating it and fails
  // when the file is missing.
  const int flags = mode == Mode::CreateOrTruncate ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_WRONLY | O_CLOEXEC;
  const int fd = ::open(host->c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<WritableFile>(new WritableFile(fd));
}

WritableFile::~WritableFile() {
  if (open_) ::close(handle_);
}

bool WritableFile::writeAt(uint64_t offset, const char* data, uint64_t length) {
  if (!open_) return false;
  while (length > 0) {
    // pwrite may write less than asked, so the loop advances data and offset by the amount
    // written. A zero-byte write counts as failure rather than looping forever.
    const ssize_t n = ::pwrite(handle_, data, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

bool WritableFile::flushData() {
  if (!open_) return false;
  int result;
  do {
    result = ::fdatasync(handle_);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool WritableFile::close() {
  // A second close reports success without doing anything. Clearing open_ first keeps the
  // destructor from closing the handle again.
  if (!open_) return true;
  open_ = false;
  return ::close(handle_) == 0;
}

std::string readWholeFile(const std::string& hostPath) {
  // A missing or unreadable file yields an empty string, which cannot be told apart from an empty
  // file.
  if (hostPath.empty()) return {};
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool createPreallocatedFile(std::wstring_view path, uint64_t size) {
  const auto host = mapped(path);
  if (!host) return false;
  // O_TRUNC discards earlier content, so the range that fallocate reserves reads back as zeros.
  const int fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool done = true;
  // A zero size leaves the file empty and reports success without calling fallocate.
  if (size > 0) {
    int result;
    do {
      result = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      done = false;
      // Give back whatever a partial allocation took (ENOSPC); the caller writes the file its own way.
      [[maybe_unused]] const int ignored = ::ftruncate(fd, 0);
    }
  }
  ::close(fd);
  return done;
}

bool preallocationAvailable(std::wstring_view folder) {
  const auto host = mapped(folder);
  if (!host) return false;
  // mkostemp replaces the trailing XXXXXX to create a unique probe file in the folder; the probe
  // is unlinked whatever the outcome.
  std::string probe = (*host / ".tessalune-prealloc-XXXXXX").string();
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // One byte is enough to learn whether the folder's file system accepts fallocate.
  const bool works = ::fallocate(fd, 0, 0, 1) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return works;
}

}  // namespace tl::platform
