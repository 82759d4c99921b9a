#pragma once
// The central directory of a zip archive, read on its own: where each entry's data ends (for progress) and the
// raw bytes of its name with the flag telling whether they are UTF-8. Any thread.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tl {

struct ZipDirectoryEntry {
  uint64_t localHeaderOffset = 0;
  uint16_t nameLength = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  std::string rawName;    // as stored
  bool utf8Name = false;  // general-purpose flag bit 11
  bool unixLink = false;  // made on Unix with a symbolic link's mode in the external attributes
};

// Entries sorted by localHeaderOffset. Nothing when the end record is missing or the directory lies outside
// the file (a cut-off or damaged archive).
std::optional<std::vector<ZipDirectoryEntry>> readZipDirectory(std::FILE* file);

// The entry read last when the reader stands at `position` (just past a local header): the one whose header
// starts last before it; null when none does.
const ZipDirectoryEntry* entryAt(const std::vector<ZipDirectoryEntry>& entries, uint64_t position);

}  // namespace tl
