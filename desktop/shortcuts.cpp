/*
 * Writes shell shortcuts through platform::saveShellLink. CreateShellShortcut fills one request,
 * and DesktopLinkPath puts the .lnk in the common desktop folder. The other functions choose the
 * target and which names to try.
 */
#include "desktop/shortcuts.h"

#include <string_view>

#include "platform/shell_link.h"
#include "platform/system_info.h"
#include "platform/winpath.h"

namespace tl::desktop {

bool CreateShellShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& description,
                         const std::wstring& arguments, const std::wstring& icon) {
  // An empty target or link path is refused without a call to the shell-link writer.
  if (target.empty() || linkPath.empty()) return false;
  platform::ShellLinkRequest request;
  request.target = target;
  request.description = description;
  request.arguments = arguments;
  request.iconPath = icon;
  request.iconIndex = 0;
  return platform::saveShellLink(request, linkPath);
}

std::wstring GetCommonDesktopFolder() {
  std::wstring folder = platform::commonDesktopFolder();
  while (folder.size() > 3 && platform::winpath::isSeparator(folder.back())) folder.pop_back();
  return folder;
}

std::wstring DesktopLinkPath(const std::wstring& displayName) {
  // An empty name gives a file called ".lnk".
  return GetCommonDesktopFolder() + L"\\" + displayName + L".lnk";
}

void WriteCustomGameShortcut(const std::wstring& launcherPath, const std::wstring& displayName,
                             const std::wstring& gameId, const std::wstring& iconPath) {
  const std::wstring arguments = L"--customgame=" + gameId;
  // The name is tried first as given, then with the refused characters removed ("A:B?" becomes
  // "AB"), and last under the game id.
  if (CreateShellShortcut(launcherPath, DesktopLinkPath(displayName), L"", arguments, iconPath)) return;

  std::wstring cleaned = displayName;
  for (const wchar_t refused : std::wstring_view(L"\\/:*?\"<>|")) std::erase(cleaned, refused);
  if (CreateShellShortcut(launcherPath, DesktopLinkPath(cleaned), L"", arguments, iconPath)) return;

  // The last resort; nothing is left to try when it fails.
  [[maybe_unused]] const bool written =
      CreateShellShortcut(launcherPath, DesktopLinkPath(gameId), L"", arguments, iconPath);
}

// Always answers true; the shortcut is written without arguments, and its result is ignored.
bool closeInstaller(bool desktopShortcut, const std::wstring& displayName, const std::wstring& installFolder) {
  if (desktopShortcut) {
    [[maybe_unused]] const bool written = CreateShellShortcut(
        platform::winpath::join(installFolder, L"Launcher.exe"), DesktopLinkPath(displayName), L"", L"", L"");
  }
  return true;
}

}  // namespace tl::desktop
