#pragma once
// What both entry points of tessalune-installer run once the process arguments are set (main on Linux, the GUI
// entry point on Windows): the install manager, the desktop actions and AppMain over the embedded pages.
//
// Threads: the process's main thread.
#include <cstdint>
#include <span>

namespace tl {

// The process exit code.
int RunInstaller(std::span<const std::uint8_t> pageArchive);

}  // namespace tl
