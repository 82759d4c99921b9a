#pragma once
// Start at log-on, the installed-state lookup and starting the platform launcher. Called on the user-interface
// thread (native methods and the start-up check).
#include <cstdint>
#include <string>

#include "config/environment.h"
#include "desktop/window_host.h"

namespace tl::desktop {

inline constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kUninstallKeyPrefix =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// What a started process is known by; all zero when the start failed.
struct ProcessInformation {
  uintptr_t process = 0;
  uintptr_t thread = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
};

// "--customgame=" followed by the id, or empty without one.
std::wstring LauncherArguments(const std::wstring& customGameId);
// The launcher path in double quotes, one space, the arguments (the space is there even without arguments).
std::wstring LauncherCommandLine(const std::wstring& launcherPath, const std::wstring& arguments);
// The Run value's data: the bare launcher path, or, with a custom game, the quoted path followed by
// " --customgame=" and the id.
std::wstring AutostartCommand(const std::wstring& launcherPath, const std::wstring& customGameId);

// Starts the launcher detached (it outlives the installer) and writes one line about it to standard output.
// The arguments stay UTF-16 text all the way, so a non-ASCII game id reaches the launcher intact.
ProcessInformation LaunchPlatformProcess(const std::wstring& launcherPath, const std::wstring& arguments);

// Looks the product up in the uninstall list; when its "UninstallString" names a folder (the text before its
// last backslash, or the whole text without one), stores it as the window's installation folder and answers
// true. A missing entry, or a value of more than 2047 UTF-16 units, answers false and changes nothing.
bool isInstalled(WindowHost& window, const std::wstring& productName);

// The finish page's start button: sets or removes start at log-on under the value name displayName (or
// "Mirabo Platform" / "Mirabo Editor" when it is empty), writes the desktop shortcut when asked and starts the
// launcher: "Launcher.exe" in the installation folder, or "game\launcher.exe" when that is missing. Always true.
bool lanuchPlatform(WindowHost& window, const std::wstring& customGameId, bool autostart, bool desktopShortcut,
                    const std::wstring& displayName);

// The product name the start-up check looks up: for the given build flags, and for this build's.
std::wstring InstalledProductName(const BuildFlags& flags);
std::wstring InstalledProductName();

}  // namespace tl::desktop
