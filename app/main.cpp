// tessalune-installer: process entry on Linux.
#include "app/installer_entry.h"
#include "platform/command_line.h"
#include "tl_installer_pages.h"

int main(int argc, char** argv) {
  // The arguments are recorded first, since RunInstaller expects them to be set before it starts.
  tl::platform::setProcessArguments(argc, argv);
  return tl::RunInstaller(tl::ui::embedded::tl_installer_pages());
}
