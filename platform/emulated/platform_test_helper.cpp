// A second process for the platform tests: it shares the caller's prefix ($TESSALUNE_PREFIX) and plays one role.
//   hold-mutex NAME               prints "created" or "exists"; holds the name until killed
//   registry-set KEY NAME VALUE   creates KEY and sets the value
//   registry-get KEY NAME         prints the value (exit 1 when absent)
//   registry-fill KEY PREFIX N    sets N values PREFIX0..PREFIX(N-1), each in its own update
//   start-child COMMANDLINE       starts a hidden child, prints its pid, then waits to be killed
//   start-terminal-child CMDLINE  the same with the child on a pseudo-terminal
//   print-and-wait GATE           prints "first" through stdio without flushing, waits for the file GATE to
//                                 exist, prints "second" and exits
//   launch-detached PROGRAM ARGS  launches a detached program, prints its pid and exits
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/encoding.h"
#include "platform/instance_mutex.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

using namespace tl::platform;

[[noreturn]] void waitToBeKilled() {
  for (;;) ::pause();
}

std::wstring arg(char** argv, int index) { return fromUtf8(argv[index]); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string role = argv[1];
  if (role == "hold-mutex" && argc == 3) {
    InstanceMutex::Result result;
    auto mutex = InstanceMutex::create(arg(argv, 2), result);
    std::printf("%s\n", result == InstanceMutex::Result::Created         ? "created"
                        : result == InstanceMutex::Result::AlreadyExists ? "exists"
                                                                         : "failed");
    std::fflush(stdout);
    if (mutex) waitToBeKilled();
    return 0;
  }
  if (role == "registry-set" && argc == 5) {
    return registry::createKey(arg(argv, 2)) && registry::setString(arg(argv, 2), arg(argv, 3), arg(argv, 4)) ? 0 : 1;
  }
  if (role == "registry-get" && argc == 4) {
    const auto value = registry::queryString(arg(argv, 2), arg(argv, 3));
    if (!value) return 1;
    std::printf("%s", toUtf8(*value).c_str());
    return 0;
  }
  if (role == "registry-fill" && argc == 5) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      if (!registry::setString(arg(argv, 2), arg(argv, 3) + std::to_wstring(i), std::to_wstring(i))) return 1;
    }
    return 0;
  }
  if ((role == "start-child" || role == "start-terminal-child") && argc == 3) {
    auto child = role == "start-child" ? HiddenChild::start(arg(argv, 2), L"")
                                       : HiddenChild::startWithTerminal(arg(argv, 2), L"");
    if (!child) return 1;
    std::printf("%d\n", static_cast<int>(child->pid()));
    std::fflush(stdout);
    waitToBeKilled();
  }
  if (role == "launch-detached" && argc == 4) {
    const auto pid = launchDetached(arg(argv, 2), arg(argv, 3));
    if (!pid) return 1;
    std::printf("%d\n", static_cast<int>(*pid));
    return 0;
  }
  if (role == "print-and-wait" && argc == 3) {
    // Left to stdio's buffering: on a pipe it stays in the buffer until exit, on a terminal it goes at once.
    std::printf("first\n");
    struct stat info {};
    while (::stat(argv[2], &info) != 0) ::usleep(20 * 1000);
    std::printf("second\n");
    return 0;
  }
  return 2;
}
