#pragma once
// Child processes. Command lines follow the Windows shell's rules (splitCommandLine); the program is looked up
// as given, then in the working folder, then on the host PATH; a program without an exec bit is made runnable;
// arguments that are drive paths ("D:\Games", "C:/x") are translated to host paths, as MSYS2 does for native
// programs.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tl::platform {

// A hidden child whose stdout and stderr share one pipe; it is killed when this process ends, however it ends.
class HiddenChild {
 public:
  // Null when the program cannot be found or started. Extra environment entries ("NAME=value") are added to
  // this process's environment for the child only.
  static std::unique_ptr<HiddenChild> start(std::wstring_view commandLine, std::wstring_view workingFolder,
                                            std::initializer_list<std::string_view> extraEnvironment = {});
  ~HiddenChild();  // kills and reaps the child if it still runs
  HiddenChild(const HiddenChild&) = delete;
  HiddenChild& operator=(const HiddenChild&) = delete;

  // Up to size bytes of output; 0 once the child closed its output, -1 on error.
  ptrdiff_t read(char* buffer, size_t size);
  void terminate();
  int wait();  // exit code (128 + signal when killed)
  pid_t pid() const { return pid_; }

 private:
  HiddenChild(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_;
  int fd_;
  bool reaped_ = false;
  int status_ = 0;
};

// How an argument reaches a host program: drive paths ("C:\\x", "--opt=C:\\x") become host paths, the rest is
// passed as UTF-8.
std::string translateArgument(std::wstring_view argument);

// Starts program with parameters (one string, split by the shell's rules) and waits for it to end.
// Empty when it could not be started; otherwise its exit code.
std::optional<int> runAndWait(std::wstring_view program, std::wstring_view parameters,
                              std::wstring_view workingFolder = L"");
// Starts a program detached from this process (it outlives the installer); its process id, or empty.
std::optional<pid_t> launchDetached(std::wstring_view program, std::wstring_view commandLine,
                                    std::wstring_view workingFolder = L"");

}  // namespace tl::platform
