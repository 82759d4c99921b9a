#pragma once
// Finding programs of the host (a browser, xdg-open; on Windows an .exe) the way a shell does. Programs of the emulated machine
// are found by the process functions instead, which also look in the working folder.
//
// Threads: any thread; PATH is read on every call.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tl::platform {

// A name holding a "/" (or on Windows "\\") is taken as a host path as it is; any other name is looked for in the
// folders of PATH, in order (empty entries skipped; "/usr/local/bin:/usr/bin:/bin" when PATH is unset; on Windows
// with ".exe" added when the name has no extension). The host path of the first regular file there that this user
// may run; empty when there is none.
[[nodiscard]] std::optional<std::filesystem::path> findHostProgram(std::string_view name);

}  // namespace tl::platform
