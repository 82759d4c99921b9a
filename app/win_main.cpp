// tessalune-installer.exe: the GUI entry point on Windows. The arguments it is handed are ignored: the command
// line is taken from the system once and split by its rules.
#include <windows.h>

#include "app/installer_entry.h"
#include "platform/entry_arguments.h"
#include "tl_installer_pages.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tl::platform::takeProcessArgumentsFromSystem();
  return tl::RunInstaller(tl::ui::embedded::tl_installer_pages());
}
