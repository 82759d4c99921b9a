#pragma once
// The installer's main routine: one instance per user session, the working folder beside the executable, the
// page archive, the main window and its start-up steps, then the message loop.
//
// Threads: the process's main thread, which stays the UI thread for the whole run.
#include <functional>
#include <span>
#include <cstdint>

#include "app/desktop_actions.h"
#include "app/install_control.h"

namespace tl {

class CMainWnd;

// Runs the window's message loop and returns its result.
using RunLoop = std::function<int(CMainWnd& window)>;

// The name of the single-instance mutex.
inline constexpr const wchar_t* kInstanceMutexName = L"{5D698D07-C0EC-4B81-A01B-6F4EFEA95B43}";

// Returns the loop's result, or 0 at once when another instance runs. The process arguments must be set.
int AppMain(const RunLoop& runLoop, std::span<const std::uint8_t> pageArchive, InstallControl& install,
            DesktopActions& desktop);

}  // namespace tl
