/*
 * Chooses the prefix's root folder on the host and, on every call, makes sure the folders and file
 * the emulated machine expects are in it. chooseRoot takes the prefix variable first, then
 * XDG_DATA_HOME, then the home folder from homeFolder, and prefixRoot creates the drive_c temp and
 * public desktop folders and a codepage file beneath that root. Filesystem errors are collected in
 * an error_code and ignored, so the root is returned even when a folder could not be made.
 */
#include "platform/prefix.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tl::platform {
namespace {

std::filesystem::path homeFolder() {
  // HOME counts only when it is absolute; an empty or relative value falls through to the password
  // database, and then to /tmp.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/tmp";
}

std::filesystem::path chooseRoot() {
  if (const char* prefix = std::getenv(kPrefixVariable); prefix != nullptr && prefix[0] != '\0') {
    // A relative value is resolved against the current folder at the moment of the call, so
    // "p/../q" run from /home/u gives /home/u/q.
    return std::filesystem::absolute(prefix).lexically_normal();
  }
  // Relative values of XDG_DATA_HOME are invalid and ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "tessalune" / "prefix";
  }
  return homeFolder() / ".local" / "share" / "tessalune" / "prefix";
}

// A failed open covers both an existing file and any other error, and nothing is reported either
// way.
void writeIfMissing(const std::filesystem::path& file, const std::string& content) {
  // O_EXCL: a second process creating the prefix at the same moment must not clobber the first one's file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The write's result is not checked: a short write leaves a partial file, and later calls do not
  // replace it because it already exists.
  [[maybe_unused]] const ssize_t written = ::write(fd, content.data(), content.size());
  ::close(fd);
}

}  // namespace

std::filesystem::path prefixRoot() {
  const std::filesystem::path root = chooseRoot();
  std::error_code error;
  const std::filesystem::path driveC = root / "drive_c";
  // A folder that already exists is left alone; only missing ones are created, with any missing
  // parents.
  for (const auto& folder : {driveC / "windows" / "temp", driveC / "Users" / "Public" / "Desktop"}) {
    if (!std::filesystem::is_directory(folder, error)) std::filesystem::create_directories(folder, error);
  }
  // The exists check only skips work; O_EXCL in writeIfMissing decides which process writes the
  // file when two race.
  if (!std::filesystem::exists(root / "codepage", error)) writeIfMissing(root / "codepage", "936\n");
  return root;
}

}  // namespace tl::platform
