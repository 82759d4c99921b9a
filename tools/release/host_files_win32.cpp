/*
 * Windows versions of the same host file helpers, working through wide-character paths and Win32
 * handles. Positioned reads and the lock go through the OS handle beneath each FILE or path, not
 * through stdio's file position.
 */
#include "tools/release/host_files.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <io.h>

#include <random>
#include <stdexcept>
#include <system_error>

namespace tl::release {

// The user's temporary folder is private to the user already; a random name nobody else holds is enough.
std::filesystem::path makePrivateTempFolder(const std::string& namePrefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    // Each attempt draws a fresh eight-hex-digit suffix, such as prefix "ca-" followed by
    // "1f0a93c2". create_directory returns false when the name already exists, so the loop tries
    // another, up to 100 times.
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::filesystem::path candidate = std::filesystem::temp_directory_path() / (namePrefix + suffix);
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot make a private folder for " + namePrefix);
}

// The shared flag has no effect here.
std::FILE* createFile(const std::filesystem::path& path, bool) { return _wfopen(path.c_str(), L"wb"); }

std::FILE* openForReading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

bool utcTime(std::time_t seconds, std::tm* parts) { return gmtime_s(parts, &seconds) == 0; }

// Positioned reads through the file's handle, so threads sharing the FILE do not race on its position.
size_t readAt(std::FILE* file, char* buffer, size_t count, uint64_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  OVERLAPPED at{};
  // The 64-bit offset is split into two DWORD halves. For example, 0x100000010 gives Offset 0x10
  // and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  // A failed read and end of file both give 0.
  if (!ReadFile(handle, buffer, static_cast<DWORD>(count), &n, &at)) return 0;
  return n;
}

uint64_t processNumber() { return GetCurrentProcessId(); }

FileLock::FileLock(const std::filesystem::path& lockFile) {
  HANDLE file = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot lock " + lockFile.string());
  }
  OVERLAPPED whole{};
  // Locks from offset 0 over the largest possible length (both halves MAXDWORD), which covers the
  // whole file, and waits while another holder keeps it. Closing the handle in the destructor
  // releases it.
  LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  handle_ = reinterpret_cast<intptr_t>(file);
}

FileLock::~FileLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace tl::release
