#include "platform/signals.h"

#include <csignal>

namespace tl::platform {

void ignoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  // Cannot fail: SIGPIPE may always be ignored and the action is valid.
  static_cast<void>(sigaction(SIGPIPE, &action, nullptr));
}

}  // namespace tl::platform
