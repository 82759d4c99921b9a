/*
 * Runs the test helper program in a child process with its standard output on a pipe. The
 * constructor spawns it, and readLine and readAll consume its output through a shared buffer. wait
 * reaps the child once and caches the status, and the destructor kills and reaps a child not yet
 * reaped. waitUntilGone polls until a process id has exited.
 */
#include "platform/helper_process_for_tests.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tl::test {

HelperProcess::HelperProcess(const std::vector<std::string>& arguments) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return;
  std::vector<std::string> words{TL_PLATFORM_TEST_HELPER};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, but the copy dup2 makes on standard output is not, so the
  // child keeps only that one.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  fd_ = output[0];
}

HelperProcess::~HelperProcess() {
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
  if (fd_ >= 0) ::close(fd_);
}

std::string HelperProcess::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (const size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Polls in one-second steps so the 120-second deadline gets checked; on timeout an empty line
    // is returned.
    if (std::chrono::steady_clock::now() > deadline) return {};
    pollfd poller{fd_, POLLIN, 0};
    if (::poll(&poller, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // At end of file the unterminated remainder is returned, and empty strings after that.
    if (n <= 0) {
      std::string rest = std::move(pending_);
      pending_.clear();
      return rest;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string HelperProcess::readAll() {
  std::string all;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  // Blocks until end of file; text that readLine already buffered comes first.
  return pending_ + all;
}

int HelperProcess::wait() {
  if (!reaped_ && pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    reaped_ = true;
  }
  return status_;
}

void HelperProcess::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

int runHelper(const std::vector<std::string>& arguments) {
  HelperProcess helper(arguments);
  helper.readAll();
  return helper.wait();
}

bool waitUntilGone(pid_t pid, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // ESRCH means the id is gone. A zombie still exists, so its state letter after the last ')' in
    // /proc stat is checked too.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tl::test
