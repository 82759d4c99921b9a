#pragma once
// File operations on Windows paths, so the core never handles host paths itself. None throws.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tl::platform {

#ifdef _WIN32
using FileHandle = void*;  // HANDLE
#else
using FileHandle = int;    // file descriptor
#endif

// What tells one state of a file from another without reading it: identity, size and change times. Equal
// stamps mean the file was neither replaced nor written in between (to the clock's resolution).
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;  // the file's number on its volume
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

bool fileExists(std::wstring_view path);     // a file or folder exists
std::optional<FileStamp> fileStamp(std::wstring_view path);
bool isDirectory(std::wstring_view path);
std::optional<uint64_t> fileSize(std::wstring_view path);
bool removeFile(std::wstring_view path);     // true also when nothing was there
bool renameReplacing(std::wstring_view from, std::wstring_view to);
bool createDirectories(std::wstring_view path);
// fopen on the path (mapped to the host's when emulated); the file is not inherited by children. Null when the
// drive maps nowhere or the open fails.
std::FILE* openFile(std::wstring_view path, const char* mode);

// A file open for writing at chosen offsets, not inherited by children. One thread at a time; closed on
// destruction if close() was not called.
class WritableFile {
 public:
  enum class Mode {
    CreateOrTruncate,   // a new empty file, replacing one that is there
    ExistingInPlace,    // an existing file, neither created nor truncated ("r+b")
  };
  // Null when the drive maps nowhere or the file cannot be opened so.
  [[nodiscard]] static std::unique_ptr<WritableFile> open(std::wstring_view path, Mode mode);
  ~WritableFile();
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  // Stores all `length` bytes at `offset` (the file grows as needed); false when they did not all reach it.
  [[nodiscard]] bool writeAt(uint64_t offset, const char* data, uint64_t length);
  // Makes the bytes written so far durable (they survive a power loss), without the file's times; false when
  // the system reports an error. May run on another thread than writeAt, but not alongside close().
  [[nodiscard]] bool flushData();
  // False when the system reports an error on closing.
  [[nodiscard]] bool close();

 private:
  explicit WritableFile(FileHandle handle) : handle_(handle) {}
  FileHandle handle_;
  bool open_ = true;
};

// Creates (or truncates) the file and sets its length with the file system's allocation call,
// without writing its content. False when the call is not available or fails; the caller falls back.
bool createPreallocatedFile(std::wstring_view path, uint64_t size);
// Whether the allocation call works in the folder that would hold the file.
bool preallocationAvailable(std::wstring_view folder);

// The whole content of a file named by a host path (narrow, UTF-8: a system file such as a CA bundle, not a
// drive path of the emulated machine); empty when it cannot be read.
std::string readWholeFile(const std::string& hostPath);

}  // namespace tl::platform
