#pragma once
// Runs platform_test_helper as a second process of the same emulated machine (it inherits $TESSALUNE_PREFIX).
#include <string>
#include <sys/types.h>
#include <vector>

namespace tl::test {

class HelperProcess {
 public:
  explicit HelperProcess(const std::vector<std::string>& arguments);
  ~HelperProcess();  // kills and reaps it if still running
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  // One line of its output without the newline; empty on end of output or after a generous time-out.
  std::string readLine();
  std::string readAll();
  int wait();  // exit code, or 128 + signal
  void kill();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string pending_;
};

// Runs the helper to its end and returns its exit code.
int runHelper(const std::vector<std::string>& arguments);

// Whether the process is gone (no such process, or a zombie nobody reaped yet), polled up to the time-out.
bool waitUntilGone(pid_t pid, int timeoutSeconds);

}  // namespace tl::test
