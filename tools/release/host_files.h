#pragma once
// The few host file operations the release tools need beyond the standard library: a private temporary folder,
// a file created with a given permission, a lock across processes, and positioned reads that many threads may
// do on one open file. Host paths, any thread.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace tl::release {

// A new, empty folder only the user can enter, under the system's temporary folder. Throws when none can be made.
std::filesystem::path makePrivateTempFolder(const std::string& namePrefix);

// Creates or truncates `path` for writing, readable by others only when `shared` (the CA's keys are not). Null on
// failure, with errno set.
std::FILE* createFile(const std::filesystem::path& path, bool shared);

// Opens a file for reading bytes ("rb"); null on failure.
std::FILE* openForReading(const std::filesystem::path& path);

// Broken-down UTC time; false when the time cannot be represented.
bool utcTime(std::time_t seconds, std::tm* parts);

// Reads up to `count` bytes at `offset` without moving the file's position; 0 at the end or on error.
size_t readAt(std::FILE* file, char* buffer, size_t count, uint64_t offset);

// A number that differs between processes running at the same time.
uint64_t processNumber();

// Held while alive: serialises the processes that lock the same file.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile);  // throws when the file cannot be opened
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  intptr_t handle_ = -1;
};

}  // namespace tl::release
