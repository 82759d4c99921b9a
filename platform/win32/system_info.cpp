#include "platform/system_info.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "platform/encoding.h"

namespace tl::platform {
namespace {

std::wstring text(std::wstring_view value) { return std::wstring(value); }

// The variable read from the process environment block, which the C runtime's copy may not follow.
std::wstring environmentValue(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
  return length > 0 && length < std::size(buffer) ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

std::optional<uint64_t> freeSpaceForUser(std::wstring_view root) {
  ULARGE_INTEGER available {};
  // An empty root asks about the current drive, as the system does for a null name.
  const std::wstring name = text(root);
  if (!::GetDiskFreeSpaceExW(name.empty() ? nullptr : name.c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  return available.QuadPart;
}

unsigned processorCount() {
  SYSTEM_INFO info {};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::optional<std::wstring> volumeFileSystemName(std::wstring_view root) {
  wchar_t fileSystem[MAX_PATH + 1] = {};
  wchar_t label[MAX_PATH + 1] = {};
  const std::wstring name = text(root);
  if (!::GetVolumeInformationW(name.empty() ? nullptr : name.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr,
                               fileSystem, MAX_PATH + 1)) {
    return std::nullopt;
  }
  return std::wstring(fileSystem);
}

std::wstring temporaryFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return {};
  std::wstring folder(buffer, length);
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::wstring commonDesktopFolder() {
  wchar_t buffer[2048] = {};
  // FALSE: the folder is never created here; a machine without one has no all-users desktop.
  if (!::SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_DESKTOPDIRECTORY, FALSE)) return {};
  std::wstring folder(buffer);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

uint32_t tickCount() { return ::GetTickCount(); }

void debugOutput(std::string_view text) { debugOutput(std::wstring_view(fromUtf8(text))); }

void debugOutput(std::wstring_view text) {
  std::wstring line(text);
  ::OutputDebugStringW(line.c_str());
  const std::wstring target = environmentValue(L"TESSALUNE_DEBUG_OUTPUT");
  if (target.empty()) return;
  if (line.empty() || line.back() != L'\n') line.push_back(L'\n');
  const std::string bytes = toUtf8(line);
  if (target == L"1") {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    return;
  }
  // Appending: one write per line, so lines of concurrent writers do not interleave.
  HANDLE file = ::CreateFileW(target.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace tl::platform
