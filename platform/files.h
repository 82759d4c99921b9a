#pragma once
// File operations on Windows paths, so the core never handles host paths itself. None throws.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace tl::platform {

bool fileExists(std::wstring_view path);     // a file or folder exists
bool isDirectory(std::wstring_view path);
std::optional<uint64_t> fileSize(std::wstring_view path);
bool removeFile(std::wstring_view path);     // true also when nothing was there
bool renameReplacing(std::wstring_view from, std::wstring_view to);
bool createDirectories(std::wstring_view path);
// fopen on the mapped path; null when the drive maps nowhere or the open fails.
std::FILE* openFile(std::wstring_view path, const char* mode);

// Creates (or truncates) the file and sets its length with the file system's allocation call,
// without writing its content. False when the call is not available or fails; the caller falls back.
bool createPreallocatedFile(std::wstring_view path, uint64_t size);
// Whether the allocation call works in the folder that would hold the file.
bool preallocationAvailable(std::wstring_view folder);

}  // namespace tl::platform
