#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/system_info.h"
#include "platform/winpath.h"

extern char** environ;

namespace tl::platform {
namespace {

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned kCloseRangeCloexec = 1u << 2;
#else
constexpr unsigned kCloseRangeCloexec = CLOSE_RANGE_CLOEXEC;
#endif

// Everything a child needs, prepared before fork: between fork and exec only async-signal-safe calls are made.
struct SpawnRequest {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string workingFolder;  // empty: this process's
  int outputFd = -1;          // stdout and stderr of the child; -1 keeps ours (or /dev/null when detached)
  bool terminal = false;      // outputFd is a pseudo-terminal's slave: it becomes the controlling terminal
  bool killWithParent = false;
  bool detached = false;

  pid_t pid = -1;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void writeErrno(int fd, int error) {
  [[maybe_unused]] const ssize_t n = ::write(fd, &error, sizeof error);
}

bool readExact(int fd, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

pid_t waitRetrying(pid_t pid, int& status) {
  pid_t result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

[[noreturn]] void execChild(SpawnRequest& request, char* const* argv, char* const* shellArgv, char* const* envp,
                            int nullFd, int errorFd, long maxFd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  const int output = request.outputFd >= 0 ? request.outputFd : (request.detached ? nullFd : -1);
  if (::dup2(nullFd, STDIN_FILENO) < 0 || (output >= 0 && (::dup2(output, STDOUT_FILENO) < 0 ||
                                                           ::dup2(output, STDERR_FILENO) < 0))) {
    writeErrno(errorFd, errno);
    ::_exit(127);
  }
  // A console program may look at its controlling terminal (foreground group, size); without one it still
  // writes to the terminal, so a refusal is not fatal.
  if (request.terminal) ::ioctl(STDOUT_FILENO, TIOCSCTTY, 0);
  if (!request.workingFolder.empty() && ::chdir(request.workingFolder.c_str()) != 0) {
    writeErrno(errorFd, errno);
    ::_exit(127);
  }
  // Descriptors opened by libraries without O_CLOEXEC must not reach the child either.
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) != 0) {
    for (int fd = 3; fd < maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(request.program.c_str(), argv, envp);
  if (errno == ENOEXEC) ::execve("/bin/sh", shellArgv, envp);  // a script without "#!" line
  writeErrno(errorFd, errno);
  ::_exit(127);
}

// Forks and execs on the calling thread; fills request.pid (-1 on failure).
void spawnNow(SpawnRequest& request) {
  std::vector<std::string> shellArguments{"/bin/sh", request.program};
  shellArguments.insert(shellArguments.end(), request.arguments.begin() + 1, request.arguments.end());
  std::vector<char*> argv = pointers(request.arguments);
  std::vector<char*> shellArgv = pointers(shellArguments);
  std::vector<char*> envp = pointers(request.environment);
  const long maxFd = std::min(::sysconf(_SC_OPEN_MAX), 65536L);

  int errorPipe[2];
  int pidPipe[2] = {-1, -1};
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return;
  if (request.detached && ::pipe2(pidPipe, O_CLOEXEC) != 0) {
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    return;
  }
  const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = nullFd < 0 ? -1 : ::fork();
  if (pid == 0) {
    if (request.killWithParent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the parent died before the death signal was armed
      // A group of its own, so terminate() reaches whatever the child starts in turn; a terminal's child needs a
      // session of its own (which is also a group) to take the terminal as its controlling one.
      if (request.terminal) ::setsid();
      else ::setpgid(0, 0);
    }
    if (request.detached) {
      // Double fork: the intermediate exits at once, so the program is adopted by init (no zombie here) and no
      // longer belongs to our session.
      ::setsid();
      const pid_t grandchild = ::fork();
      if (grandchild != 0) {
        if (grandchild > 0) {
          [[maybe_unused]] const ssize_t n = ::write(pidPipe[1], &grandchild, sizeof grandchild);
        } else {
          writeErrno(errorPipe[1], errno);
        }
        ::_exit(0);
      }
    }
    execChild(request, argv.data(), shellArgv.data(), envp.data(), nullFd, errorPipe[1], maxFd);
  }
  if (nullFd >= 0) ::close(nullFd);
  ::close(errorPipe[1]);
  if (pidPipe[1] >= 0) ::close(pidPipe[1]);
  pid_t started = pid;
  if (pid > 0 && request.detached) {
    int status = 0;
    pid_t grandchild = -1;
    if (!readExact(pidPipe[0], &grandchild, sizeof grandchild)) grandchild = -1;
    waitRetrying(pid, status);
    started = grandchild;
  }
  if (pidPipe[0] >= 0) ::close(pidPipe[0]);
  int childError = 0;
  if (started > 0 && readExact(errorPipe[0], &childError, sizeof childError)) {
    if (!request.detached) {
      int status = 0;
      waitRetrying(started, status);
    }
    started = -1;
  }
  ::close(errorPipe[0]);
  request.pid = started;
}

// PR_SET_PDEATHSIG fires when the thread that forked the child ends, not the process. Children that must die
// with us are therefore forked by one thread that lives as long as the process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;  // never destroyed: its thread ends only with the process
    return *spawner;
  }

  void spawn(SpawnRequest& request) {
    std::unique_lock lock(mutex_);
    bool done = false;
    queue_.push_back([&] {
      spawnNow(request);
      std::lock_guard doneLock(mutex_);
      done = true;
      doneSignal_.notify_all();
    });
    workSignal_.notify_one();
    doneSignal_.wait(lock, [&] { return done; });
  }

 private:
  Spawner() { std::thread([this] { run(); }).detach(); }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        workSignal_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable workSignal_;
  std::condition_variable doneSignal_;
  std::deque<std::function<void()>> queue_;
};

bool isRegularFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool endsWithExe(std::wstring_view name) {
  if (name.size() < 4) return false;
  std::wstring tail(name.substr(name.size() - 4));
  for (auto& c : tail) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return tail == L".exe";
}

// As given (against the current folder), then in the working folder, then on the host PATH. A Windows program
// name ending in ".exe" also finds the host program without the suffix.
std::optional<std::filesystem::path> findProgram(std::wstring_view program, std::wstring_view workingFolder) {
  if (program.empty()) return std::nullopt;
  std::vector<std::wstring> names{std::wstring(program)};
  if (endsWithExe(program)) names.emplace_back(program.substr(0, program.size() - 4));
  for (const auto& name : names) {
    if (auto host = toHostPath(name); host && isRegularFile(*host)) return host;
    if (!workingFolder.empty() && !winpath::isAbsolute(name)) {
      if (auto host = toHostPath(winpath::join(workingFolder, name)); host && isRegularFile(*host)) return host;
    }
  }
  for (const auto& name : names) {
    if (name.find_first_of(L"\\/:") != std::wstring::npos) continue;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / toUtf8(name);
        if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

// A downloaded program arrives without an exec bit.
void makeRunnable(const std::filesystem::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) == 0) {
    ::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR);
  }
}

bool looksLikeDrivePath(std::wstring_view text) {
  return text.size() >= 3 && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
         text[1] == L':' && winpath::isSeparator(text[2]);
}

std::string hostFormOfDrivePath(std::wstring_view text) {
  const auto host = toHostPath(text);
  if (!host) return toUtf8(text);
  std::string out = host->string();
  if (winpath::isSeparator(text.back()) && (out.empty() || out.back() != '/')) out.push_back('/');
  return out;
}

std::vector<std::string> hostEnvironment(std::span<const std::string> extra = {}) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  for (const std::string& addition : extra) {
    const std::string_view name = std::string_view(addition).substr(0, addition.find('=') + 1);
    std::erase_if(out, [&](const std::string& entry) { return entry.compare(0, name.size(), name) == 0; });
    out.emplace_back(addition);
  }
  return out;
}

// The host working folder for a Windows one; empty keeps ours. Nothing when it does not name a folder.
std::optional<std::string> hostWorkingFolder(std::wstring_view workingFolder) {
  if (workingFolder.empty()) return std::string();
  const auto host = toHostPath(workingFolder);
  struct stat info {};
  if (!host || ::stat(host->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return host->string();
}

// Fills program, arguments and working folder of a request; false when the program or folder is not there.
bool prepare(SpawnRequest& request, std::wstring_view program, const std::vector<std::wstring>& arguments,
             std::wstring_view workingFolder) {
  const auto folder = hostWorkingFolder(workingFolder);
  if (!folder) return false;
  const auto host = findProgram(program, workingFolder.empty() ? currentFolder() : std::wstring(workingFolder));
  if (!host) return false;
  makeRunnable(*host);
  request.program = host->string();
  request.workingFolder = *folder;
  request.arguments = {request.program};
  for (const auto& argument : arguments) request.arguments.push_back(translateArgument(argument));
  return true;
}

// The two ends of a pseudo-terminal, both close-on-exec, the slave raw (no echo, no line editing, no output
// post-processing, so the child's bytes arrive as written) and 200 columns wide, so readouts are not cut.
bool openTerminal(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  slave = -1;
  if (::grantpt(master) == 0 && ::unlockpt(master) == 0) {
    slave = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (slave < 0 && ::ptsname_r(master, name, sizeof name) == 0) {
      slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  termios mode {};
  const winsize size{.ws_row = 50, .ws_col = 200, .ws_xpixel = 0, .ws_ypixel = 0};
  if (slave >= 0 && ::tcgetattr(slave, &mode) == 0) {
    ::cfmakeraw(&mode);
    if (::tcsetattr(slave, TCSANOW, &mode) == 0 && ::ioctl(slave, TIOCSWINSZ, &size) == 0) return true;
  }
  if (slave >= 0) ::close(slave);
  ::close(master);
  return false;
}

}  // namespace

std::string translateArgument(std::wstring_view argument) {
  if (looksLikeDrivePath(argument)) return hostFormOfDrivePath(argument);
  const size_t equals = argument.find(L'=');
  if (equals != std::wstring_view::npos && looksLikeDrivePath(argument.substr(equals + 1))) {
    return toUtf8(argument.substr(0, equals + 1)) + hostFormOfDrivePath(argument.substr(equals + 1));
  }
  return toUtf8(argument);
}

std::unique_ptr<HiddenChild> HiddenChild::start(std::wstring_view commandLine, std::wstring_view workingFolder,
                                                std::span<const std::string> extraEnvironment) {
  return startChild(commandLine, workingFolder, extraEnvironment, false);
}

std::unique_ptr<HiddenChild> HiddenChild::startWithTerminal(std::wstring_view commandLine,
                                                            std::wstring_view workingFolder,
                                                            std::span<const std::string> extraEnvironment) {
  return startChild(commandLine, workingFolder, extraEnvironment, true);
}

std::unique_ptr<HiddenChild> HiddenChild::startChild(std::wstring_view commandLine, std::wstring_view workingFolder,
                                                     std::span<const std::string> extraEnvironment,
                                                     bool terminal) {
  const std::vector<std::wstring> words = splitCommandLine(commandLine);
  if (words.empty()) return nullptr;
  SpawnRequest request;
  if (!prepare(request, words.front(), std::vector<std::wstring>(words.begin() + 1, words.end()), workingFolder)) {
    return nullptr;
  }
  request.environment = hostEnvironment(extraEnvironment);
  request.killWithParent = true;
  request.terminal = terminal;
  int output[2];  // read end, write end
  if (terminal ? !openTerminal(output[0], output[1]) : ::pipe2(output, O_CLOEXEC) != 0) return nullptr;
  request.outputFd = output[1];
  Spawner::instance().spawn(request);
  // Our copy of the write end must go, or the end of the child's output would never be seen.
  ::close(output[1]);
  if (request.pid <= 0) {
    ::close(output[0]);
    return nullptr;
  }
  return std::unique_ptr<HiddenChild>(new HiddenChild(request.pid, output[0], terminal));
}

HiddenChild::~HiddenChild() {
  if (!reaped_) {
    terminate();
    wait();
  }
  ::close(fd_);
}

ptrdiff_t HiddenChild::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return n;
    // A terminal's master reports the closing of the last slave (the child and all it started have ended) as EIO,
    // after everything written before has been read.
    if (terminal_ && errno == EIO) return 0;
    if (errno != EINTR) return n;
  }
}

void HiddenChild::terminate() {
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);  // the child's own process group: what it started goes too
  ::kill(pid_, SIGKILL);
}

int HiddenChild::wait() {
  if (!reaped_) {
    int status = 0;
    if (waitRetrying(pid_, status) == pid_) status_ = exitCodeOf(status);
    else status_ = -1;
    reaped_ = true;
  }
  return status_;
}

std::unique_ptr<StartedProgram> StartedProgram::start(std::wstring_view program, std::wstring_view parameters,
                                                      std::wstring_view workingFolder) {
  SpawnRequest request;
  if (!prepare(request, program, splitArguments(parameters), workingFolder)) return nullptr;
  // A program of the emulated machine finds its temporary folder where GetTempPathW would show it.
  const auto temporary = toHostPath(temporaryFolder());
  const std::string tmpdir = "TMPDIR=" + (temporary ? temporary->string() : std::string("/tmp"));
  request.environment = hostEnvironment(std::span<const std::string>(&tmpdir, 1));
  Spawner::instance().spawn(request);
  if (request.pid <= 0) return nullptr;
  return std::unique_ptr<StartedProgram>(new StartedProgram(request.pid));
}

StartedProgram::~StartedProgram() {
  if (exitCode_) return;
  const pid_t pid = pid_;
  std::thread([pid] {
    int status = 0;
    waitRetrying(pid, status);
  }).detach();
}

std::optional<int> StartedProgram::waitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      exitCode_ = exitCodeOf(status);
    } else if (result < 0 && errno != EINTR) {
      exitCode_ = -1;  // someone else reaped it; it has ended all the same
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      const auto left = deadline - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
  }
  return exitCode_;
}

int StartedProgram::wait() {
  if (!exitCode_) {
    int status = 0;
    exitCode_ = waitRetrying(pid_, status) == pid_ ? exitCodeOf(status) : -1;
  }
  return *exitCode_;
}

std::optional<int> runAndWait(std::wstring_view program, std::wstring_view parameters,
                              std::wstring_view workingFolder) {
  auto started = StartedProgram::start(program, parameters, workingFolder);
  if (!started) return std::nullopt;
  return started->wait();
}

std::optional<ProcessId> launchDetached(std::wstring_view program, std::wstring_view commandLine,
                                    std::wstring_view workingFolder) {
  std::vector<std::wstring> words = splitCommandLine(commandLine);
  if (!words.empty()) words.erase(words.begin());  // argument 0 names the program, which is given separately
  SpawnRequest request;
  if (!prepare(request, program, words, workingFolder)) return std::nullopt;
  // The program's Windows command line as given (GetCommandLineW), which splitting into words cannot keep.
  const std::string commandLineEntry = "TESSALUNE_COMMAND_LINE=" + toUtf8(commandLine);
  request.environment = hostEnvironment(std::span<const std::string>(&commandLineEntry, 1));
  request.detached = true;
  Spawner::instance().spawn(request);
  if (request.pid <= 0) return std::nullopt;
  return request.pid;
}

}  // namespace tl::platform
