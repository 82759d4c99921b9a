/*
 * POSIX side of ChildProcess. spawn copies `environ`, adds the extra entries and starts the
 * program with posix_spawn, sending stdout either to a pipe the test reads or to a file (or
 * /dev/null) that stderr shares. wait and ended reap the child once and turn the raw status into
 * an exit code or 128 + signal, kept in status_ with reaped_ set, so later calls return the same
 * value and signal does nothing. readLine keeps partial reads in pending_ and readAll drains what
 * is left, starting with that buffer. runCommand runs a shell command through popen.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace tl::test {
namespace {

// Points into each string's own buffer and ends with the null entry that posix_spawn needs, so the
// strings must outlive the result and must not change.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment, const std::filesystem::path& outputFile) {
  spawn(arguments, extraEnvironment, outputFile, false);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, ReadOutput) {
  spawn(arguments, {}, {}, true);
}

void ChildProcess::spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                         const std::filesystem::path& outputFile, bool readOutput) {
  if (arguments.empty()) return;
  std::vector<std::string> argv = arguments;
  std::vector<std::string> envp;
  // Extra entries are appended after the inherited ones, and none of the same name is removed.
  for (char** entry = environ; *entry != nullptr; ++entry) envp.emplace_back(*entry);
  envp.insert(envp.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(envp);
  int pipe[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of this and any later child; dup2 gives the child a copy of the
  // write end without the flag. When the pipe fails, pid_ stays -1, so started() is false.
  if (readOutput && ::pipe2(pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (readOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  } else {
    const std::string output = outputFile.empty() ? "/dev/null" : outputFile.string();
    // stdout is opened on the file first, then copied onto stderr, so both streams go to the same
    // file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // On failure pid_ becomes -1, so started() is false and wait returns the initial -1.
  if (posix_spawn(&pid_, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (readOutput) {
    ::close(pipe[1]);  // ours must go, or the end of the child's output would never be seen
    output_ = pipe[0];
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    // A child still running is killed and reaped, so no process outlives the test.
    signal(SIGKILL);
    wait();
  }
  if (output_ >= 0) ::close(output_);
}

void ChildProcess::signal(int signal) const {
  // After reaping, the pid may belong to another process, so nothing is sent.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

int ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return status_;
  int raw = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &raw, 0);
  } while (result < 0 && errno == EINTR);
  reaped_ = true;
  if (result < 0) status_ = -1;
  else status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

bool ChildProcess::ended() {
  if (pid_ <= 0 || reaped_) return true;
  int raw = 0;
  const pid_t result = ::waitpid(pid_, &raw, WNOHANG);
  // WNOHANG returns 0 while the child still runs; an interrupted call also counts as not ended.
  if (result == 0 || (result < 0 && errno == EINTR)) return false;
  reaped_ = true;
  status_ = result < 0 ? -1 : (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
  return true;
}

std::string ChildProcess::readLine() {
  // A bound on a test whose helper hangs, not a speed expectation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (const size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Once the deadline has passed, an empty string comes back, the same as the end of the output.
    if (output_ < 0 || std::chrono::steady_clock::now() > deadline) return {};
    pollfd poller{output_, POLLIN, 0};
    // A one-second poll returns to the top of the loop, so the deadline is checked again even when
    // nothing arrives.
    if (::poll(&poller, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of output or a read error: the last line without a newline comes back, and the next
      // call returns empty.
      std::string rest = std::move(pending_);
      pending_.clear();
      return rest;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string ChildProcess::readAll() {
  // Starts from what readLine buffered, so nothing read earlier is lost. The reads block and have
  // no deadline.
  std::string all = std::move(pending_);
  pending_.clear();
  char buffer[256];
  while (output_ >= 0) {
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

CommandResult runCommand(const std::string& shellCommand) {
  CommandResult result;
  FILE* pipe = ::popen(shellCommand.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  // -1 when pclose fails or the shell did not exit normally.
  result.status = raw >= 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

std::string toolPath(const std::filesystem::path& path) { return path.string(); }

// The Linux build is never under Wine, and toolPath above leaves paths as they are.
bool underWine() { return false; }

}  // namespace tl::test
