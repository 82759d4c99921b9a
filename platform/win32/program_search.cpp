/*
 * Looks up a program the way a command line would: a name holding a separator is checked as a
 * path, and any other name in each folder of PATH in order, or in the system and Windows folders
 * when PATH is not set at all. A name without an extension is tried as given and then with ".exe";
 * the first existing file that is not a folder wins.
 */
#include "platform/program_search.h"

#include <windows.h>

#include <vector>

#include "platform/encoding.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

bool isRunnableFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring variable(const wchar_t* name, bool& present) {
  std::vector<wchar_t> buffer(4096);
  for (;;) {
    // When the buffer is too small, the call returns the size needed including the terminating
    // zero: a 5000-character value first gives 5001, the buffer grows to 5001 and the next call
    // returns 5000.
    const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    present = length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

std::wstring systemFolders() {
  wchar_t system[MAX_PATH] = {};
  wchar_t windows[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  return std::wstring(system) + L";" + windows;
}

}  // namespace

std::optional<std::filesystem::path> findHostProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide = fromUtf8(name);
  std::vector<std::wstring> names{wide};
  if (winpath::extension(wide).empty()) names.push_back(wide + L".exe");
  if (wide.find_first_of(L"\\/") != std::wstring::npos) {
    for (const auto& candidate : names) {
      if (isRunnableFile(candidate)) return std::filesystem::path(candidate);
    }
    return std::nullopt;
  }
  bool present = false;
  std::wstring path = variable(L"PATH", present);
  // Only an absent PATH falls back; an empty one yields one empty entry, which is skipped, so
  // nothing is found.
  if (!present) path = systemFolders();
  std::wstring_view rest = path;
  for (;;) {
    const size_t semicolon = rest.find(L';');
    std::wstring folder(rest.substr(0, semicolon));
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    // An empty entry would mean the current folder: never a place to pick a program from unasked.
    if (!folder.empty()) {
      for (const auto& candidate : names) {
        const std::wstring full = winpath::join(folder, candidate);
        if (isRunnableFile(full)) return std::filesystem::path(full);
      }
    }
    if (semicolon == std::wstring_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

}  // namespace tl::platform
