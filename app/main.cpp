// tessalune-installer: process entry.
#include "app/app_main.h"
#include "app/install_man_control.h"
#include "app/installed_desktop.h"
#include "app/main_wnd.h"
#include "platform/command_line.h"
#include "tl_installer_pages.h"

int main(int argc, char** argv) {
  tl::platform::setProcessArguments(argc, argv);
  static tl::InstallManControl install(tl::InstallMan::instance());
  static tl::InstalledDesktop desktop(tl::InstallMan::instance());
  return tl::AppMain([](tl::CMainWnd& window) { return window.Run(); }, tl::ui::embedded::tl_installer_pages(),
                     install, desktop);
}
