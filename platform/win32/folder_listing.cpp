/*
 * Lists the drive roots present on this machine as "X:\" strings, and the sorted names of a
 * folder's visible subfolders found by a FindFirstFileW/FindNextFileW scan. A nullopt result means
 * the folder could not be read or the scan stopped early; an empty vector means there was nothing
 * to list.
 */
#include "platform/folder_listing.h"

#include <windows.h>

#include <algorithm>

namespace tl::platform {

std::vector<std::wstring> driveRoots() {
  std::vector<std::wstring> roots;
  const DWORD drives = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit i stands for drive letter 'A' + i; bit 2 set gives "C:\".
    if ((drives & (1u << i)) != 0) roots.push_back(std::wstring{static_cast<wchar_t>(L'A' + i), L':', L'\\'});
  }
  return roots;
}

// Hidden entries are those with a leading "." (as on the emulated machine) and those marked hidden.
std::optional<std::vector<std::wstring>> subfolderNames(std::wstring_view folder) {
  if (folder.empty()) return std::nullopt;
  std::wstring pattern(folder);
  // "C:\Games" becomes "C:\Games\*"; a trailing separator is kept as it is.
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW entry {};
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty drive root has not even "." to list.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::wstring>{};
    return std::nullopt;
  }
  std::vector<std::wstring> names;
  do {
    const std::wstring name = entry.cFileName;
    // The leading-dot rule also drops the "." and ".." entries.
    if (name.empty() || name.front() == L'.') continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) continue;
    names.push_back(name);
  } while (::FindNextFileW(search, &entry));
  // Only the end of the list counts as success; any other stop of FindNextFileW fails the whole
  // listing.
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(search);
  if (!complete) return std::nullopt;
  // The order is by wchar_t value, so uppercase names sort before lowercase ones.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tl::platform
