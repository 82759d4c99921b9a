/*
 * Starts the test helper program as a child process with its output available to read, and polls
 * until a given process has exited.
 */
#include "platform/emulated/helper_process_for_tests.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace tl::test {

namespace {

std::vector<std::string> helperCommand(const std::vector<std::string>& arguments) {
  // TL_PLATFORM_TEST_HELPER supplies the program path, and the caller's arguments follow it.
  std::vector<std::string> words{TL_PLATFORM_TEST_HELPER};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& arguments)
    : ChildProcess(helperCommand(arguments), ReadOutput{}) {}

int runHelper(const std::vector<std::string>& arguments) {
  HelperProcess helper(arguments);
  // Output is read to the end before waiting, so the helper is not left blocked writing to a full
  // pipe.
  helper.readAll();
  return helper.wait();
}

bool waitUntilGone(pid_t pid, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Signal 0 only checks whether the process exists; ESRCH means there is no such process.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    // The state field comes after the last ')' and a space, because the command name in
    // parentheses may contain spaces; 'Z' marks a zombie, which counts as gone.
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tl::test
