#pragma once
// Unpacks a zip archive (through libarchive) into a folder, never writing outside it. Entry names without the
// zip UTF-8 flag are read in the machine's ANSI code page, names with it as UTF-8. Runs on the calling thread,
// which reads and inflates while a thread of its own writes the files; onEntry is called on the calling thread.
#include <cstdint>
#include <functional>
#include <string>

namespace tl {

struct ZipEntryReport {
  std::string name;     // UTF-8
  uint64_t dataEnd = 0; // offset in the archive just past the entry's compressed data
};

enum class ZipExtractResult {
  Done,
  Unreadable,   // the archive cannot be opened
  Damaged,      // not a zip, cut off, or its data does not check out
  UnsafeEntry,  // a name or link would lead out of the folder
  NoSpace,      // the target volume filled up
  WriteFailed,  // any other error writing the files
};

// Calls onEntry for each entry just before it is written. Files written before a failure stay in place.
ZipExtractResult extractZip(const std::wstring& archivePath, const std::wstring& targetFolder,
                            const std::function<void(const ZipEntryReport&)>& onEntry);

}  // namespace tl
