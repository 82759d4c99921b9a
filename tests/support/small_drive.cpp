/*
 * Mounts and unmounts a size-limited tmpfs. The Windows build, run under Wine, does it through the
 * Linux shell on the folder's Linux path. The POSIX build calls mount and umount2 directly. Either
 * way an empty string means success.
 */
#include "tests/support/small_drive.h"

#ifdef _WIN32
#include "tests/support/child_process.h"
#else
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

namespace tl::test {

#ifdef _WIN32
std::string mountSmallDrive(const std::filesystem::path& folder, uint64_t bytes) {
  // "2>&1" puts the shell's error text into result.output, so the skip message can show why
  // mounting failed.
  const CommandResult result = runCommand("mount -t tmpfs -o size=" + std::to_string(bytes) + " tessalune-test " +
                                          shellQuoted(toolPath(folder)) + " 2>&1");
  if (result.status == 0) return {};
  return "a small tmpfs cannot be mounted here (needs root): " + result.output;
}

void unmountSmallDrive(const std::filesystem::path& folder) {
  // "-l" detaches the mount at once even while files in it are still open.
  runCommand("umount -l " + shellQuoted(toolPath(folder)));
}
#else
std::string mountSmallDrive(const std::filesystem::path& folder, uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tessalune-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) return {};
  return std::string("a small tmpfs cannot be mounted here (needs root): ") + std::strerror(errno);
}

// MNT_DETACH detaches lazily, so an open file left by a test does not keep the folder mounted.
void unmountSmallDrive(const std::filesystem::path& folder) { ::umount2(folder.c_str(), MNT_DETACH); }
#endif

}  // namespace tl::test
