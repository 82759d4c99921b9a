#pragma once
// Programs that tests start around the code under test (the tools we build, nginx, checkers others wrote).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tl::test {

// A program started with posix_spawn; killed and reaped on destruction if it still runs.
class ChildProcess {
 public:
  // arguments[0] is the program's path. Extra environment entries ("NAME=value") are added to ours. stdout and
  // stderr go to `outputFile` (created or truncated), or to /dev/null when it is empty.
  explicit ChildProcess(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& extraEnvironment = {},
                        const std::filesystem::path& outputFile = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int signal) const;
  // Waits for the end: the exit status, or -1 when it was killed by a signal or was never started.
  int wait();

 private:
  pid_t pid_ = -1;
};

struct CommandResult {
  int status = -1;  // exit status; -1 when the shell could not be started or was killed
  std::string output;  // standard output
};
// Runs a command through /bin/sh.
CommandResult runCommand(const std::string& shellCommand);
std::string shellQuoted(const std::string& text);

}  // namespace tl::test
