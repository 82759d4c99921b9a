/*
 * Makes owner-only scratch folders and files, throwing std::system_error with the failing errno
 * when a step fails. createPrivateFolder places a uniquely named folder under XDG_RUNTIME_DIR when
 * that is usable, and under the system temporary folder otherwise; writePrivateFile then creates
 * one new file inside it, and fileUrl gives the file a URL.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tl::platform {
namespace {

std::filesystem::path runtimeBase() {
  // The runtime folder is used only when the variable is non-empty and names an existing
  // directory.
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0' &&
                                                        std::filesystem::is_directory(dir))
    return dir;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path createPrivateFolder(std::string_view prefix) {
  // mkdtemp replaces the six trailing X characters in place, so the pattern string itself becomes
  // the created path, as with prefix "dl-" giving ".../dl-k3P9qz".
  std::string pattern = (runtimeBase() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;  // mkdtemp makes it 0700
}

void writePrivateFile(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL makes an existing file an error instead of writing into it; 0600 is further narrowed by
  // the umask.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + file.string());
  // One write call: a short write counts as failure just like an error.
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  ::close(fd);
  if (!written) throw std::system_error(error, std::generic_category(), "write " + file.string());
}

std::string fileUrl(const std::filesystem::path& file) { return "file://" + file.string(); }

}  // namespace tl::platform
