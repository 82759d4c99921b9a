#pragma once
// Watching a program started detached (launchDetached) that this process does not wait for: whether it still
// runs, and asking it to end. Used for a browser we started with a private profile, which may be removed only
// once that browser has gone.
//
// Threads: any thread.
#include <chrono>

#include "platform/process.h"

namespace tl::platform {

// Whether a process with this id still runs (a detached program is reaped by the system once it ends).
[[nodiscard]] bool processRunning(ProcessId pid);
// Asks the process to end (SIGTERM; on Windows WM_CLOSE to its top-level windows); false when it does not run.
[[nodiscard]] bool askProcessToEnd(ProcessId pid);
// Waits up to limit for the process to end, checking every few milliseconds; true once it has ended.
[[nodiscard]] bool waitForProcessEnd(ProcessId pid, std::chrono::milliseconds limit);

}  // namespace tl::platform
