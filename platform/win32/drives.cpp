/*
 * Maps drive letters to host folders through DOS device definitions, as "subst" does, and makes
 * paths full with GetFullPathNameW. mapDrive clears any older substitutes for the letter before
 * defining the new one, and it checks the new root before reporting success. unmapDrive touches
 * only substitutes. Windows paths are host paths here, so toHostPath, toWindowsPath and
 * driveHostFolder only make paths full, and no drive has a declared file-system name.
 */
#include "platform/drives.h"

#include <windows.h>

#include <vector>

#include "platform/win32/support.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

// Folds 'a' to 'z' onto 'A' to 'Z' so both cases name one drive; any other character gives no
// letter, and every public function then fails.
std::optional<wchar_t> normalLetter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') return static_cast<wchar_t>(letter - L'a' + L'A');
  if (letter >= L'A' && letter <= L'Z') return letter;
  return std::nullopt;
}

std::wstring deviceName(wchar_t letter) { return std::wstring{letter, L':'}; }
std::wstring rootOf(wchar_t letter) { return std::wstring{letter, L':', L'\\'}; }

// What the letter stands for ("\??\C:\Games" for a substituted folder, "\Device\..." for a volume); empty when
// nothing.
std::wstring dosDeviceTarget(wchar_t letter) {
  std::vector<wchar_t> buffer(1024);
  const DWORD length = ::QueryDosDeviceW(deviceName(letter).c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // QueryDosDeviceW fills a null-separated list with the current mapping first; building the
  // string from the pointer stops at the first null, so only that mapping is kept.
  return length == 0 ? std::wstring() : std::wstring(buffer.data());
}

bool isSubstitute(wchar_t letter) { return dosDeviceTarget(letter).rfind(L"\\??\\", 0) == 0; }

bool driveExists(wchar_t letter) { return ::GetDriveTypeW(rootOf(letter).c_str()) != DRIVE_NO_ROOT_DIR; }

// Drops the substitutes defined for the letter, newest first; a real volume is never touched.
void removeSubstitutes(wchar_t letter) {
  // Each removal without a target drops the newest definition, so the loop runs until the letter
  // no longer reads as a substitute; a failed removal ends it.
  while (isSubstitute(letter)) {
    if (!::DefineDosDeviceW(DDD_REMOVE_DEFINITION, deviceName(letter).c_str(), nullptr)) return;
  }
}

std::wstring fullPath(std::wstring_view path) {
  const std::wstring given = win32::withBackslashes(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {};
    // A result below the buffer size is the path's length; otherwise it is the size needed, and
    // the loop retries with that size.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

}  // namespace

// A drive of this session standing for a folder, as "subst" makes one. It must answer afterwards: a system that
// accepts the definition but cannot reach files through it has not mapped anything.
bool mapDrive(wchar_t letter, const std::filesystem::path& hostFolder, std::wstring_view fileSystemName) {
  const auto key = normalLetter(letter);
  // No file-system name can be declared on this backend, so asking for one fails.
  if (!key || hostFolder.empty() || !fileSystemName.empty()) return false;
  std::wstring folder = fullPath(hostFolder.wstring());
  while (folder.size() > 3 && winpath::isSeparator(folder.back())) folder.pop_back();
  if (folder.empty()) return false;
  // A letter held by a real volume is never taken over.
  if (driveExists(*key) && !isSubstitute(*key)) return false;
  removeSubstitutes(*key);
  if (!::DefineDosDeviceW(0, deviceName(*key).c_str(), folder.c_str())) return false;
  const DWORD folderAttributes = ::GetFileAttributesW(folder.c_str());
  const DWORD rootAttributes = ::GetFileAttributesW(rootOf(*key).c_str());
  // The folder answers directly but not through the new root, so the mapping reaches nothing and
  // is undone.
  if (folderAttributes != INVALID_FILE_ATTRIBUTES && rootAttributes == INVALID_FILE_ATTRIBUTES) {
    removeSubstitutes(*key);
    return false;
  }
  return true;
}

bool unmapDrive(wchar_t letter) {
  const auto key = normalLetter(letter);
  if (!key || !isSubstitute(*key)) return false;
  removeSubstitutes(*key);
  // True only when no substitute is left for the letter.
  return !isSubstitute(*key);
}

std::optional<std::filesystem::path> driveHostFolder(wchar_t letter) {
  const auto key = normalLetter(letter);
  if (!key || !driveExists(*key)) return std::nullopt;
  // Host paths are Windows paths here, so the drive's root is its host folder.
  return std::filesystem::path(rootOf(*key));
}

std::wstring declaredFileSystemName(wchar_t) { return {}; }

std::optional<std::filesystem::path> toHostPath(std::wstring_view windowsPath) {
  if (windowsPath.empty()) return std::nullopt;
  const std::wstring full = fullPath(windowsPath);
  if (full.empty()) return std::nullopt;
  return std::filesystem::path(full);
}

std::wstring toWindowsPath(const std::filesystem::path& hostPath) {
  if (hostPath.empty()) return {};
  return fullPath(hostPath.wstring());
}

std::wstring currentFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    // As in fullPath, a result not below the buffer size is the size needed, and the call is
    // repeated.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

bool setCurrentFolder(std::wstring_view windowsPath) {
  if (windowsPath.empty()) return false;
  const std::wstring folder(windowsPath);
  return ::SetCurrentDirectoryW(folder.c_str()) != 0;
}

}  // namespace tl::platform
