#pragma once
// Runs platform_test_helper as a second process of the same emulated machine (it inherits $TESSALUNE_PREFIX).
#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/child_process.h"

namespace tl::test {

// The helper with its stdout to read (readLine, readAll); killed and reaped if still running at the end.
class HelperProcess : public ChildProcess {
 public:
  explicit HelperProcess(const std::vector<std::string>& arguments);
  void kill() { signal(SIGKILL); }
};

// Runs the helper to its end and returns its exit code.
int runHelper(const std::vector<std::string>& arguments);

// Whether the process is gone (no such process, or a zombie nobody reaped yet), polled up to the time-out.
bool waitUntilGone(pid_t pid, int timeoutSeconds);

}  // namespace tl::test
