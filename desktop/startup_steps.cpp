#include "desktop/startup_steps.h"

#include <exception>
#include <stdexcept>

#include "desktop/platform_launch.h"
#include "desktop/shortcuts.h"
#include "install/install_man.h"
#include "platform/winpath.h"

namespace tl::desktop {
namespace {

// The results of these page calls are not used; a script error in one must not end the start-up.
void callIgnoringScriptErrors(WindowHost& window, const std::string& name, const std::vector<PageArgument>& arguments) {
  try {
    window.callPageFunction(name, arguments);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

void ApplyCustomGameToPage(WindowHost& window, InstallMan& manager) {
  manager.QueryCustomGame();
  const wchar_t* language = manager.environmentName == "edu" ? L"zh" : L"en";
  callIgnoringScriptErrors(window, "setLang", {PageArgument::symbol(language)});
  if (!manager.customGameLogoUrl.empty()) {
    callIgnoringScriptErrors(window, "setbgImage", {PageArgument::string(manager.customGameLogoUrl),
                                                    PageArgument::string(manager.customGameName)});
  }
}

void CheckExistingInstallation(WindowHost& window, InstallMan& manager) {
  const std::wstring productName = InstalledProductName();
  if (!isInstalled(window, productName)) {
    window.showWindow();
    return;
  }
  const std::wstring folder = window.installFolder();
  const std::wstring launcherPath = platform::winpath::join(folder, L"Launcher.exe");
  const ProcessInformation started = LaunchPlatformProcess(launcherPath, LauncherArguments(manager.customGameId));
  if (started.processId == 0) {
    window.showWindow();
    return;
  }
  [[maybe_unused]] const bool written =
      CreateShellShortcut(launcherPath, DesktopLinkPath(productName), L"", L"", L"");
  try {
    manager.CreateCustomGameShortcut(folder);
  } catch (const std::exception&) {
    // The platform already runs; a missing game shortcut must not keep the installer from ending.
  }
  callIgnoringScriptErrors(window, "showNoticeMessage", {});
  // Nothing is left for this run to do and its window stays hidden, so it must not linger unseen.
  window.postQuit(0);
}

}  // namespace tl::desktop
