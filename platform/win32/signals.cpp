#include "platform/signals.h"

namespace tl::platform {

// Windows has no signal for a gone peer: writes to a closed pipe or socket fail with an error already.
void ignoreBrokenPipes() {}

}  // namespace tl::platform
