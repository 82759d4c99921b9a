/*
 * POSIX versions of the host file helpers, using system calls directly. Descriptors are opened
 * with O_CLOEXEC so child processes do not inherit them.
 */
#include "tools/release/host_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tl::release {

std::filesystem::path makePrivateTempFolder(const std::string& namePrefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (namePrefix + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself and creates the folder with mode
  // 0700. That is why the returned path is the edited pattern.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a private folder " + pattern);
  return pattern;
}

std::FILE* createFile(const std::filesystem::path& path, bool shared) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, shared ? 0644 : 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w");
  // No FILE owns the descriptor when fdopen fails, so it is closed here.
  if (!file) ::close(fd);
  return file;
}

std::FILE* openForReading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

bool utcTime(std::time_t seconds, std::tm* parts) { return ::gmtime_r(&seconds, parts) != nullptr; }

size_t readAt(std::FILE* file, char* buffer, size_t count, uint64_t offset) {
  const ssize_t n = ::pread(fileno(file), buffer, count, static_cast<off_t>(offset));
  // An error (negative) and end of file (0) both become 0, as the header promises.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

uint64_t processNumber() { return static_cast<uint64_t>(::getpid()); }

FileLock::FileLock(const std::filesystem::path& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot lock " + lockFile.string());
  // flock is retried when a signal interrupts it. The lock lasts until the destructor closes the
  // descriptor.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  handle_ = fd;
}

FileLock::~FileLock() { ::close(static_cast<int>(handle_)); }

}  // namespace tl::release
