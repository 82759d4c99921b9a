#pragma once
// Child processes. Command lines follow the Windows shell's rules (splitCommandLine); the program is looked up
// as given, then in the working folder, then on the PATH. On the emulated machine a program without an exec bit
// is made runnable and arguments that are drive paths ("D:\Games", "C:/x") are translated to host paths, as
// MSYS2 does for native programs; on Windows command lines reach the child as they are.
// Threads: any thread may start processes; one object is used by one thread at a time, except where noted.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tl::platform {

// The platform's handles, one alias each, so that these signatures read the same on every platform.
#ifdef _WIN32
using ProcessId = unsigned long;  // DWORD
using OutputHandle = void*;       // HANDLE of the pipe's or console's read end
#else
using ProcessId = pid_t;
using OutputHandle = int;         // file descriptor of the pipe's or terminal's read end
#endif

// A hidden child whose stdout and stderr share one pipe; it is killed when this process ends, however it ends.
class HiddenChild {
 public:
  // Null when the program cannot be found or started. Extra environment entries ("NAME=value") are added to
  // this process's environment for the child only.
  [[nodiscard]] static std::unique_ptr<HiddenChild> start(std::wstring_view commandLine, std::wstring_view workingFolder,
                                            std::span<const std::string> extraEnvironment = {});
  // The same, but stdout and stderr are a pseudo-terminal (200 columns, no echo, output passed unchanged), so
  // the child line-buffers its output as on a console and draws its live readouts. The terminal is the child's
  // controlling terminal in a session of its own (what it starts in its group gets SIGHUP when it ends, as on a
  // console); standard input is still nothing. Null also when no pseudo-terminal can be had (always on Windows,
  // where a hidden child has no console: callers fall back to start()).
  [[nodiscard]] static std::unique_ptr<HiddenChild> startWithTerminal(std::wstring_view commandLine, std::wstring_view workingFolder,
                                                        std::span<const std::string> extraEnvironment = {});
  ~HiddenChild();  // kills and reaps the child if it still runs
  HiddenChild(const HiddenChild&) = delete;
  HiddenChild& operator=(const HiddenChild&) = delete;

  // Up to size bytes of output; 0 once the child closed its output, -1 on error. Another thread may call
  // terminate() while this blocks; terminate() and wait() must not run at the same time.
  [[nodiscard]] ptrdiff_t read(char* buffer, size_t size);
  void terminate();
  int wait();  // exit code (128 + signal when killed; on Windows 1 after terminate())
  ProcessId pid() const { return pid_; }

 private:
  [[nodiscard]] static std::unique_ptr<HiddenChild> startChild(std::wstring_view commandLine, std::wstring_view workingFolder,
                                                 std::span<const std::string> extraEnvironment,
                                                 bool terminal);
  HiddenChild(ProcessId pid, OutputHandle fd, bool terminal) : pid_(pid), fd_(fd), terminal_(terminal) {}
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLE of the child
  void* job_ = nullptr;      // HANDLE of the job that kills it with us
#endif
  ProcessId pid_;
  OutputHandle fd_;
  bool terminal_;
  bool reaped_ = false;
  int status_ = 0;
};

// How an argument reaches a host program: drive paths ("C:\\x", "--opt=C:\\x") become host paths, the rest is
// passed as UTF-8. On Windows the argument's UTF-8 as it is.
std::string translateArgument(std::wstring_view argument);

// A program started the way the shell starts one (ShellExecuteExW, hidden, on Windows): no pipe (it shares our
// output), not tied to our lifetime.
// For callers that wait in steps while watching something else (a log file, a cancel flag).
class StartedProgram {
 public:
  // Null when the program or working folder cannot be found or the program cannot be started.
  [[nodiscard]] static std::unique_ptr<StartedProgram> start(std::wstring_view program, std::wstring_view parameters,
                                               std::wstring_view workingFolder = L"");
  ~StartedProgram();  // leaves the program running; it is reaped in the background
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Waits up to timeout; the exit code (128 + signal when killed) once it ended, empty while it runs.
  [[nodiscard]] std::optional<int> waitFor(std::chrono::milliseconds timeout);
  int wait();  // without a time limit
  ProcessId pid() const { return pid_; }

 private:
  explicit StartedProgram(ProcessId pid) : pid_(pid) {}
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLE of the program
#endif
  ProcessId pid_;
  std::optional<int> exitCode_;
};

// Starts program with parameters (one string, split by the shell's rules) and waits for it to end.
// Empty when it could not be started; otherwise its exit code.
[[nodiscard]] std::optional<int> runAndWait(std::wstring_view program, std::wstring_view parameters,
                              std::wstring_view workingFolder = L"");
// Starts a program detached from this process (it outlives the installer); its process id, or empty. The
// program finds the command line as given in $TESSALUNE_COMMAND_LINE (UTF-8) when emulated, as a Windows program
// would ask for it; on Windows it is the program's command line. Working folder empty: ours.
[[nodiscard]] std::optional<ProcessId> launchDetached(std::wstring_view program, std::wstring_view commandLine,
                                    std::wstring_view workingFolder = L"");

}  // namespace tl::platform
