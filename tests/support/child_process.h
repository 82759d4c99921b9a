#pragma once
// Programs that tests start around the code under test (the tools we build, nginx, helper processes, checkers
// others wrote).
#include <sys/types.h>

#ifdef _WIN32
// Windows has no signals to send; a child is ended or paused instead, and reports the status a Linux child
// killed by the same signal would (128 + n).
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGCONT
#define SIGCONT 18
#endif
#ifndef SIGSTOP
#define SIGSTOP 19
#endif
#endif

#include <filesystem>
#include <string>
#include <vector>

namespace tl::test {

// A program started with posix_spawn (CreateProcessW on Windows); killed and reaped on destruction if it still
// runs. On Windows it runs in a job of its own, and a kill (or the end of this object) also ends whatever it
// started and left running there: under Wine a program that was being started when its parent was killed
// otherwise stays half-made for good, holding its files and our output.
class ChildProcess {
 public:
  // stdout for the test to read (stderr stays the test's own).
  struct ReadOutput {};

  // arguments[0] is the program's path. Extra environment entries ("NAME=value") are added to ours. stdout and
  // stderr go to `outputFile` (created or truncated), or to /dev/null when it is empty.
  explicit ChildProcess(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& extraEnvironment = {},
                        const std::filesystem::path& outputFile = {});
  ChildProcess(const std::vector<std::string>& arguments, ReadOutput);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int signal) const;  // nothing once it was reaped
  // Waits for the end: the exit code, 128 + signal when killed, -1 when it never started.
  int wait();
  // Whether it has ended (reaping it then), without waiting.
  bool ended();

  // With ReadOutput: one line without its newline; empty at the end of the output or after a generous time-out.
  std::string readLine();
  std::string readAll();  // the rest of the output, until the program closes it

 private:
  void spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
             const std::filesystem::path& outputFile, bool readOutput);

  pid_t pid_ = -1;
  int output_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;     // the child's process handle
  void* job_ = nullptr;         // the child's job (killed on close), when it could join one
  void* outputPipe_ = nullptr;  // our end of its stdout, with ReadOutput
#endif
  bool reaped_ = false;
  int status_ = -1;
  std::string pending_;
};

struct CommandResult {
  int status = -1;     // exit code; -1 when the shell could not be started or was killed
  std::string output;  // standard output
};
// Runs a command through /bin/sh. Under Wine the command still runs on the Linux side, so the checkers others
// wrote (md5sum, lnkinfo, openssl...) are the same ones; give it paths through toolPath.
CommandResult runCommand(const std::string& shellCommand);
std::string shellQuoted(const std::string& text);
// One of our programs as the build names it (with ".exe" on Windows).
std::filesystem::path ourProgram(std::filesystem::path withoutSuffix);
// Runs one of our programs (arguments[0], named as on Linux) and collects its stdout and stderr together.
CommandResult runProgram(const std::vector<std::string>& arguments);
// The path as the shell of runCommand sees it: the same on Linux, the Linux file under Wine.
std::string toolPath(const std::filesystem::path& path);
// Whether this Windows program runs under Wine, whose files live on Linux's file systems.
bool underWine();

}  // namespace tl::test
