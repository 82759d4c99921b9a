#include "app/app_main.h"

#include <memory>
#include <optional>

#include "app/main_wnd.h"
#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/instance_mutex.h"
#include "platform/winpath.h"
#include "uiengine/page_archive.h"

namespace tl {

int AppMain(const RunLoop& runLoop, std::span<const std::uint8_t> pageArchive, InstallControl& install,
            DesktopActions& desktop) {
  // Held until the process ends; the kernel frees the name with the process.
  static std::unique_ptr<platform::InstanceMutex> instance;
  platform::InstanceMutex::Result result = platform::InstanceMutex::Result::Failed;
  auto mutex = platform::InstanceMutex::create(kInstanceMutexName, result);
  if (result == platform::InstanceMutex::Result::AlreadyExists) return 0;
  instance = std::move(mutex);

  // Relative paths chosen later (the install folder) land beside the executable, wherever it was started from.
  const std::vector<std::wstring> arguments = platform::processArguments();
  if (!arguments.empty()) {
    const std::wstring folder = platform::winpath::parentFolder(arguments.front());
    if (!folder.empty()) (void)platform::setCurrentFolder(folder);
  }

  static std::optional<ui::PageArchive> archive;
  archive = ui::PageArchive::open(pageArchive);

  // Worker threads may report to the window until the process ends, so it is never deleted.
  static CMainWnd* window = nullptr;
  window = new CMainWnd(install, desktop, archive ? &*archive : nullptr);
  window->AttachCallbacks();
  window->LoadFile(u"this://app/index.htm");
  desktop.ApplyCustomGameToPage(*window);
  desktop.CheckExistingInstallation(*window);
  const int exitCode = runLoop(*window);
  window->ShutdownEngine();
  return exitCode;
}

}  // namespace tl
