#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tl::platform {

// Bytes available to this user on the volume of a root such as "C:\"; empty when the root maps nowhere.
[[nodiscard]] std::optional<uint64_t> freeSpaceForUser(std::wstring_view root);
// Processors the OS reports; 0 is possible in principle and left to callers.
unsigned processorCount();
// The volume's file-system name ("NTFS", "FAT32", "ext4" ...): the drive's declared name, else the host's.
[[nodiscard]] std::optional<std::wstring> volumeFileSystemName(std::wstring_view root);

// Temporary folder, ending in "\" as GetTempPathW gives it; created on first use.
std::wstring temporaryFolder();
// All-users desktop, C:\Users\Public\Desktop; created on first use.
std::wstring commonDesktopFolder();

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
uint32_t tickCount();
// Debugger output: silent unless $TESSALUNE_DEBUG_OUTPUT is set (to "1": stderr, otherwise a file path to append to).
void debugOutput(std::string_view text);
void debugOutput(std::wstring_view text);

}  // namespace tl::platform
