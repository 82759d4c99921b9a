#pragma once
// Volumes, processors, special folders, ticks and debugger output.
// Threads: any thread.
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
// All-users desktop without a trailing separator (C:\Users\Public\Desktop when emulated, created on first use
// there); empty when Windows cannot tell it.
std::wstring commonDesktopFolder();

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
uint32_t tickCount();
// Debugger output (OutputDebugStringW on Windows); also, when $TESSALUNE_DEBUG_OUTPUT is set, a line to stderr
// (value "1") or appended to the file it names.
void debugOutput(std::string_view text);
void debugOutput(std::wstring_view text);

}  // namespace tl::platform
