/*
 * Watches POSIX process ids with kill: signal 0 to test existence, SIGTERM to ask for an end, and
 * a loop that checks every 20 milliseconds until a deadline.
 */
#include "platform/process_watch.h"

#include <signal.h>

#include <cerrno>
#include <thread>

namespace tl::platform {

bool processRunning(ProcessId pid) {
  if (pid <= 0) return false;
  // EPERM means the process exists but we may not signal it, so it counts as running; ids 0 and
  // below are refused because kill treats them as groups.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool askProcessToEnd(ProcessId pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

bool waitForProcessEnd(ProcessId pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (processRunning(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tl::platform
