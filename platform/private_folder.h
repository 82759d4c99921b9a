#pragma once
// A folder only this user can read, for a file that carries a secret to a browser (the window's redirect file),
// and the file: URL a browser opens such a file by.
//
// Threads: any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace tl::platform {

// Creates a fresh folder that only the current user may enter (Linux: mode 0700 below $XDG_RUNTIME_DIR or the
// temporary folder; Windows: below the user's temporary folder with an access list granting the user alone).
// Its host path; throws std::system_error when none can be made.
std::filesystem::path createPrivateFolder(std::string_view prefix);

// Creates `file` (it must not exist yet) readable by the current user only, and writes `bytes` into it; throws
// std::system_error.
void writePrivateFile(const std::filesystem::path& file, std::string_view bytes);

// The file: URL of a host path (Linux "file:///run/...", Windows "file:///C:/Users/...").
std::string fileUrl(const std::filesystem::path& file);

}  // namespace tl::platform
