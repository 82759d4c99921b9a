// tessalune-installer.exe: the GUI entry point on Windows. The arguments it is handed are ignored: the platform
// layer takes the process's wide command line and splits it by the shell's rules (CommandLineToArgvW); the C
// runtime's narrow argv is passed only as what the interface asks for.
#include <windows.h>

#include <cstdlib>

#include "app/installer_entry.h"
#include "platform/command_line.h"
#include "tl_installer_pages.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tl::platform::setProcessArguments(__argc, __argv);
  return tl::RunInstaller(tl::ui::embedded::tl_installer_pages());
}
