#pragma once
// Drive letters and the current folder.
// On the emulated machine C: is a folder inside the prefix and Z: is the host's "/" (so every host path has a
// Windows name); further letters come from a small table in the prefix, and host paths are translated through
// them. On Windows host paths are Windows paths: the translations below only make a path absolute, and a mapped
// drive is a DOS device of this session (what "subst" makes).
// Threads: any thread; the current folder is the process's.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tl::platform {

// Adds or replaces a drive; fileSystemName ("NTFS", "FAT32", ...) is reported for its volume when not empty,
// otherwise the host file system's name is. Persisted in the prefix. Windows cannot declare a file-system name:
// a non-empty one fails there.
[[nodiscard]] bool mapDrive(wchar_t letter, const std::filesystem::path& hostFolder, std::wstring_view fileSystemName = L"");
[[nodiscard]] bool unmapDrive(wchar_t letter);
// The host folder of a drive letter (either case), or empty when the letter maps nowhere (on Windows: "D:\"
// when the drive exists).
[[nodiscard]] std::optional<std::filesystem::path> driveHostFolder(wchar_t letter);
// The file-system name declared for the drive with mapDrive, or empty when none was declared.
std::wstring declaredFileSystemName(wchar_t letter);

// Windows path -> host path. Relative and drive-relative paths resolve against the current folder.
// Empty when the path's drive maps nowhere (or it is a UNC path).
[[nodiscard]] std::optional<std::filesystem::path> toHostPath(std::wstring_view windowsPath);
// Host path -> Windows path, through the most specific drive that holds it.
std::wstring toWindowsPath(const std::filesystem::path& hostPath);

// The process's current folder as a Windows path ("C:\..." or "Z:\...").
std::wstring currentFolder();
[[nodiscard]] bool setCurrentFolder(std::wstring_view windowsPath);

}  // namespace tl::platform
