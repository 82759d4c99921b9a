#pragma once
// Unpacks a zip archive (through libarchive) into a folder, never writing outside it. Entry names without the
// zip UTF-8 flag are read in the machine's ANSI code page, names with it as UTF-8. Inflates on the calling thread
// and, for an archive large enough on a machine with several processors, on more threads that each take runs of
// entries; each inflating thread has a thread of its own writing its files. onEntry is called one call at a time,
// from any of the inflating threads.
#include <cstdint>
#include <functional>
#include <string>

namespace tl {

struct ZipEntryReport {
  std::string name;     // UTF-8
  // Archive bytes (headers and compressed data) of the entries begun so far, in whatever order they are
  // unpacked: grows with every report, up to about the archive's size.
  uint64_t bytesBegun = 0;
};

enum class ZipExtractResult {
  Done,
  Unreadable,   // the archive cannot be opened
  Damaged,      // not a zip, cut off, or its data does not check out
  UnsafeEntry,  // a name or link would lead out of the folder
  NoSpace,      // the target volume filled up
  WriteFailed,  // any other error writing the files
};

// Calls onEntry for each entry just before it is written. Files written before a failure stay in place; the first
// failure stops every thread. `inflaters` asks for that many inflating threads (0: as the archive and the machine
// allow); an archive whose result could depend on the order of its entries (links, a name given twice, a name
// that leads out) is always unpacked by one, in archive order.
[[nodiscard]] ZipExtractResult extractZip(const std::wstring& archivePath, const std::wstring& targetFolder,
                                          const std::function<void(const ZipEntryReport&)>& onEntry,
                                          unsigned inflaters = 0);

}  // namespace tl
