#pragma once
// Desktop shortcuts: every shell link the installer writes goes through CreateShellShortcut, into the folder
// GetCommonDesktopFolder names. Stateless; any thread may call them (the user-interface thread for native
// methods and the start-up check, the install worker for post-install tasks).
#include <string>

namespace tl::desktop {

// Writes (or replaces) the link file. Empty description, arguments or icon are not stored; the icon's index is
// 0. False when the target or link path is empty or the file cannot be written.
[[nodiscard]] bool CreateShellShortcut(const std::wstring& target, const std::wstring& linkPath,
                                       const std::wstring& description, const std::wstring& arguments,
                                       const std::wstring& icon);

// The all-users desktop folder without a trailing separator; empty when it cannot be told.
std::wstring GetCommonDesktopFolder();

// The link path of a display name on the all-users desktop: folder, "\", name, ".lnk".
std::wstring DesktopLinkPath(const std::wstring& displayName);

// The custom game's shortcut: named after the display name; when that fails, after the display name without
// \ / : * ? " < > |; when that fails too, after the game id. Each starts the launcher with
// "--customgame=" followed by the id and shows the icon (none when the icon path is empty).
void WriteCustomGameShortcut(const std::wstring& launcherPath, const std::wstring& displayName,
                             const std::wstring& gameId, const std::wstring& iconPath);

// The shortcut step of closing the finish page: when asked, a link named displayName to "Launcher.exe" in the
// installation folder (whether or not it exists yet). Always true, as the page expects.
bool closeInstaller(bool desktopShortcut, const std::wstring& displayName, const std::wstring& installFolder);

}  // namespace tl::desktop
