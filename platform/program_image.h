#pragma once
// Running another program in place of this process (the way a small launcher hands over): same output, same
// terminal; nothing of this program runs afterwards. Windows cannot replace a process image: there the program
// runs as a child sharing our standard handles, dies with us, and we exit with its exit code. For a program's main thread, before it
// has started others.
#include <string>
#include <vector>

namespace tl::platform {

// Looks `program` up on the host PATH and runs it with `arguments` (argument 0 is the program's name). Returns
// only when that failed.
[[nodiscard]] bool runInPlace(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tl::platform
