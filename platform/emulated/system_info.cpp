/*
 * Answers system queries of the emulated machine from the host. Drive paths are mapped to host
 * paths and measured with statvfs or statfs, processors come from the standard library or sysconf,
 * and ticks come from the monotonic clock. A drive's declared file system name wins over the
 * host's. Debug output goes to standard error or to a file, and only when an environment variable
 * asks for it.
 */
#include "platform/system_info.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/prefix.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

// Maps a statfs type number to a display name; any number not listed gives "unknown".
std::wstring hostFileSystemName(unsigned long type) {
  switch (type) {
    case 0xEF53: return L"ext4";  // ext2, ext3 and ext4 share one magic number
    case 0x01021994: return L"tmpfs";
    case 0x858458F6: return L"ramfs";
    case 0x9123683E: return L"btrfs";
    case 0x58465342: return L"xfs";
    case 0x2FC12FC1: return L"zfs";
    case 0xF2F52010: return L"f2fs";
    case 0x794C7630: return L"overlay";
    case 0x6969: return L"nfs";
    case 0xFF534D42: return L"cifs";
    case 0x4D44: return L"vfat";
    case 0x2011BAB0: return L"exfat";
    case 0x5346544E: return L"NTFS";
    case 0x65735546: return L"fuse";
    case 0x9FA0: return L"proc";
    default: return L"unknown";
  }
}

// A drive-letter root such as "D:" gives 'D'; any other root falls back to the first character of
// the current folder, or 0 when that is empty.
wchar_t driveLetterOf(std::wstring_view path) {
  const std::wstring root = winpath::rootName(path);
  if (root.size() == 2 && root[1] == L':') return root[0];
  const std::wstring current = currentFolder();
  return current.empty() ? 0 : current[0];
}

// Partial writes advance through the text and EINTR retries, while any other error or a
// zero-length write drops the rest silently.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<uint64_t> freeSpaceForUser(std::wstring_view root) {
  const auto host = toHostPath(root);
  struct statvfs info {};
  if (!host || ::statvfs(host->c_str(), &info) != 0) return std::nullopt;
  // Blocks available to unprivileged users times the fragment size: for example, 1000 blocks of
  // 4096 bytes give 4096000.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

unsigned processorCount() {
  // hardware_concurrency reports 0 when the count is unknown, hence the sysconf fallback, which
  // gives 0 again if it fails too.
  const unsigned count = std::thread::hardware_concurrency();
  if (count != 0) return count;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::optional<std::wstring> volumeFileSystemName(std::wstring_view root) {
  const auto host = toHostPath(root);
  struct statfs info {};
  // statfs runs first, so a drive mapped to a missing folder yields nothing even when it declares
  // a name.
  if (!host || ::statfs(host->c_str(), &info) != 0) return std::nullopt;
  if (const wchar_t letter = driveLetterOf(root); letter != 0) {
    std::wstring declared = declaredFileSystemName(letter);
    if (!declared.empty()) return declared;
  }
  return hostFileSystemName(static_cast<unsigned long>(info.f_type));
}

std::wstring temporaryFolder() {
  prefixRoot();
  // C: may have been mapped elsewhere than the prefix's own folder.
  createDirectories(L"C:\\windows\\temp");
  return L"C:\\windows\\temp\\";
}

std::wstring commonDesktopFolder() {
  prefixRoot();
  createDirectories(L"C:\\Users\\Public\\Desktop");
  return L"C:\\Users\\Public\\Desktop";
}

uint32_t tickCount() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds of the monotonic clock truncated to 32 bits, so the count wraps about every 49.7
  // days.
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void debugOutput(std::string_view text) {
  const char* target = std::getenv("TESSALUNE_DEBUG_OUTPUT");
  // An unset or empty variable means no output at all; "1" means standard error, and anything else
  // is a file path opened on each call.
  if (target == nullptr || target[0] == '\0') return;
  std::string line(text);
  // Empty text becomes a lone newline.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (std::string_view(target) == "1") {
    writeAll(STDERR_FILENO, line);
    return;
  }
  const int fd = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  writeAll(fd, line);  // one write per line, so lines of concurrent writers do not interleave
  ::close(fd);
}

void debugOutput(std::wstring_view text) { debugOutput(std::string_view(toUtf8(text))); }

}  // namespace tl::platform
