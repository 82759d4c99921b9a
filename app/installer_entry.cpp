/*
 * Builds the install control and the desktop actions once, both over the single install manager,
 * and runs the window's loop through AppMain.
 */
#include "app/installer_entry.h"

#include "app/app_main.h"
#include "app/install_man_control.h"
#include "app/installed_desktop.h"
#include "app/main_wnd.h"

namespace tl {

int RunInstaller(std::span<const std::uint8_t> pageArchive) {
  static InstallManControl install(InstallMan::instance());
  static InstalledDesktop desktop(InstallMan::instance());
  return AppMain([](CMainWnd& window) { return window.Run(); }, pageArchive, install, desktop);
}

}  // namespace tl
