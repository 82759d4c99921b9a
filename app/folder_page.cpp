// The folder page's native bodies: free and required space for the chosen folder, and the start of an
// installation into it.
#include <exception>

#include "app/main_wnd.h"
#include "app/window_messages.h"
#include "config/environment.h"
#include "platform/files.h"
#include "platform/winpath.h"

namespace tl {
namespace {

uint32_t high(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t low(uint64_t value) { return static_cast<uint32_t>(value); }

// The root name and every separator after it ("C:\\" of "C:\\Games", "C:" of "C:Games", "" of "Games").
std::wstring rootWithSeparators(const std::wstring& path) {
  std::wstring root = platform::winpath::rootName(path);
  size_t end = root.size();
  while (end < path.size() && platform::winpath::isSeparator(path[end])) ++end;
  return path.substr(0, end);
}

}  // namespace

std::wstring productFolderName() {
  if (isProdBuild()) return L"Tessalune";
  if (isUatBuild()) return L"Tessalune Preview";
  return L"Mirabo Preview";
}

std::wstring installPathFor(const std::wstring& requested) {
  std::wstring path = requested;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  const std::wstring root = rootWithSeparators(path);
  if (root.size() != path.size()) return path;
  // A bare root (or nothing) gets the product folder; a bare drive stays drive-relative ("D:" -> "D:Tessalune").
  const bool bareDrive = root.size() == 2 && root[1] == L':';
  if (root.empty() || bareDrive || platform::winpath::isSeparator(root.back())) return root + productFolderName();
  return root + L"\\" + productFolderName();
}

bool ValidateInstallPath(const std::wstring& path) {
  std::wstring folder = path;
  while (!folder.empty() && platform::winpath::isSeparator(folder.back())) folder.pop_back();
  if (folder.find_first_of(L"\"*?<>") != std::wstring::npos) return false;
  const size_t driveColon = folder.find(L":\\");
  const bool driveForm = driveColon != std::wstring::npos;
  if (driveForm && folder.find(L':', driveColon + 2) != std::wstring::npos) return false;
  if (folder.empty()) return false;
  if (platform::fileExists(folder)) return true;
  // Creation fails for a drive that maps nowhere, a parent that is a file, or no rights on the parent.
  return platform::createDirectories(folder) && platform::fileExists(folder);
}

void CMainWnd::QueryDiskSpace(const std::wstring& path) {
  try {
    const std::wstring root = rootWithSeparators(path);
    const auto free = freeSpaceQuery(root);
    if (!free) {
      PostMessage(WM_PATH_INVALID, 0);
      return;
    }
    if (windowHandle() == 0) return;
    // Judged against requiredSpace when the message is handled, after the step below.
    PostMessage(WM_DISK_SPACE, high(*free), low(*free));
    if (requiredSpace == 0) {
      requiredSpace = install_.computeRequiredSpace();
      PostMessage(WM_PACKAGE_SPACE, high(requiredSpace), low(requiredSpace));
      if (!install_.isConfigComplete()) {
        requiredSpace = 0;
        PostMessage(WM_CONFIG_INVALID);
      }
    }
  } catch (...) {
    PostMessage(WM_PATH_INVALID, 0);
  }
}

bool CMainWnd::BeginInstall() {
  const std::wstring path = installPathFor(requestedInstallPath);
  if (!ValidateInstallPath(path)) {
    PostMessage(WM_PATH_INVALID, 1);
    return false;
  }
  if (!install_.resolvePackages(path)) {
    PostMessage(WM_CONFIG_INVALID);
    return false;
  }
  installStarted = true;
  install_.setTaskCallback(this);
  install_.setStateCallback(this);
  install_.startInstallThread(path);
  installFolder = path;
  installationShown();
  return true;
}

}  // namespace tl
