#include "platform/browser_host.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/encoding.h"

namespace tl::platform {
namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
  return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(buffer, n);
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

char commandListSeparator() { return ';'; }

bool desktopAvailable() { return true; }

std::vector<std::filesystem::path> appModeBrowsers() {
  // A 32-bit process sees "Program Files (x86)" as %ProgramFiles%; the 64-bit folder is %ProgramW6432%. Edge
  // goes to the first for all users and below the local application data for one user.
  std::vector<std::filesystem::path> found;
  for (const wchar_t* root : {L"ProgramFiles(x86)", L"ProgramFiles", L"ProgramW6432", L"LOCALAPPDATA"}) {
    const std::wstring base = variable(root);
    if (base.empty()) continue;
    const std::wstring edge = base + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (!isFile(edge)) continue;
    bool known = false;
    for (const auto& f : found) known = known || lstrcmpiW(f.c_str(), edge.c_str()) == 0;
    if (!known) found.emplace_back(edge);
  }
  return found;
}

bool defaultBrowserAvailable() { return true; }

bool openInDefaultBrowser(const std::string& address) {
  // Shell handlers may be COM objects; the shell asks for an initialised apartment on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = fromUtf8(address);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ShellExecuteExW(&info) != FALSE;
  if (SUCCEEDED(com)) CoUninitialize();
  return opened;
}

}  // namespace tl::platform
