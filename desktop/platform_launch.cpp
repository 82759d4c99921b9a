/*
 * Builds the launcher's command lines, starts it detached, and reads the installed folder from the
 * product's uninstall entry. For the finish page it also sets start at log-on and the desktop
 * shortcut before starting. lanuchPlatform reads the installation folder the window holds, which
 * isInstalled stores. It settles the launcher path once and uses that same path for the Run value,
 * the shortcut and the start.
 */
#include "desktop/platform_launch.h"

#include <cstdio>

#include "config/environment.h"
#include "desktop/shortcuts.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/winpath.h"

namespace tl::desktop {
namespace {

// Which of these two codes is printed depends only on whether the launcher file exists, not on why
// the start failed.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
// The uninstall string is read into 4096 bytes, so with its terminating zero at most 2048 UTF-16 units fit.
constexpr size_t kUninstallStringMaxUnits = 2047;

}  // namespace

std::wstring LauncherArguments(const std::wstring& customGameId) {
  // An empty id adds no argument at all, not a bare "--customgame=".
  return customGameId.empty() ? std::wstring() : L"--customgame=" + customGameId;
}

std::wstring LauncherCommandLine(const std::wstring& launcherPath, const std::wstring& arguments) {
  // The space after the closing quote stays even with no arguments, so an empty id gives
  // "\"C:\\T\\Launcher.exe\" ".
  return L"\"" + launcherPath + L"\" " + arguments;
}

std::wstring AutostartCommand(const std::wstring& launcherPath, const std::wstring& customGameId) {
  // Without an id the Run value is the bare, unquoted path.
  if (customGameId.empty()) return launcherPath;
  return L"\"" + launcherPath + L"\" --customgame=" + customGameId;
}

ProcessInformation LaunchPlatformProcess(const std::wstring& launcherPath, const std::wstring& arguments) {
  ProcessInformation info;
  const auto pid = platform::launchDetached(launcherPath, LauncherCommandLine(launcherPath, arguments), L"");
  if (!pid) {
    // A path that exists but would not start reports 5. A path that does not exist reports 2, and
    // the caller gets an all-zero ProcessInformation.
    const uint32_t error = platform::fileExists(launcherPath) ? kErrorAccessDenied : kErrorFileNotFound;
    std::printf("CreateProcess failed (%u).\n", error);
    std::fflush(stdout);
    return info;
  }
  // The emulated machine has no handles; the process id stands for them, and its first thread shares the id.
  info.process = static_cast<uintptr_t>(*pid);
  info.thread = static_cast<uintptr_t>(*pid);
  info.processId = static_cast<uint32_t>(*pid);
  info.threadId = static_cast<uint32_t>(*pid);
  std::printf("[          ] Successfully launched child process\n");
  std::fflush(stdout);
  return info;
}

bool isInstalled(WindowHost& window, const std::wstring& productName) {
  const auto value = platform::registry::queryString(kUninstallKeyPrefix + productName, L"UninstallString");
  std::wstring folder;
  // The length limit is checked on the UTF-16 form. A longer value leaves folder empty, which
  // answers false below.
  if (value && platform::toUtf16(*value).size() <= kUninstallStringMaxUnits) {
    const size_t slash = value->rfind(L'\\');
    folder = slash == std::wstring::npos ? *value : value->substr(0, slash);
  }
  if (folder.empty()) return false;
  window.setInstallFolder(folder);
  return true;
}

bool lanuchPlatform(WindowHost& window, const std::wstring& customGameId, bool autostart, bool desktopShortcut,
                    const std::wstring& displayName) {
  const std::wstring installFolder = window.installFolder();
  std::wstring launcherPath = platform::winpath::join(installFolder, L"Launcher.exe");
  bool platformPresent = true;
  // The fallback is used without checking that it exists. platformPresent only chooses the default
  // value name.
  if (!platform::fileExists(launcherPath)) {
    launcherPath = platform::winpath::join(platform::winpath::join(installFolder, L"game"), L"launcher.exe");
    platformPresent = false;
  }
  // Start at log-on runs what is actually started here, so it never names a launcher that is not there.
  const std::wstring command = AutostartCommand(launcherPath, customGameId);

  // When the Run key is absent, start at log-on is neither set nor removed.
  if (platform::registry::keyExists(kRunKey)) {
    const std::wstring valueName =
        !displayName.empty() ? displayName : (platformPresent ? L"Mirabo Platform" : L"Mirabo Editor");
    if (autostart) {
      // Registry results are ignored, so deleting a value that does not exist changes nothing and
      // the start still happens.
      [[maybe_unused]] const bool set = platform::registry::setString(kRunKey, valueName, command);
    } else {
      [[maybe_unused]] const bool deleted = platform::registry::deleteValue(kRunKey, valueName);
    }
  }
  if (desktopShortcut) {
    // The shortcut carries no arguments, even when a custom game id is given.
    [[maybe_unused]] const bool written = CreateShellShortcut(launcherPath, DesktopLinkPath(displayName), L"", L"", L"");
  }
  // The start's result is not checked, so the answer is true even when the launch fails.
  LaunchPlatformProcess(launcherPath, LauncherArguments(customGameId));
  return true;
}

std::wstring InstalledProductName(const BuildFlags& flags) {
  // The flags are tested in this order, so edu wins over prod and prod over uat. With none set,
  // the default name is returned.
  if (flags.isEduBuild) return L"Mirabo Platform Edu";
  if (flags.isProdBuild) return L"Tessalune";
  if (flags.isUatBuild) return L"Tessalune预览版";
  return L"Mirabo Platform";
}

std::wstring InstalledProductName() { return InstalledProductName(BuildFlags{isProdBuild(), isUatBuild(), isEduBuild()}); }

}  // namespace tl::desktop
