/*
 * Finds the end-of-central-directory record by scanning backward through the file's tail. When any
 * of its fields are saturated, it follows the Zip64 locator to the 64-bit end record. It then
 * parses each central directory header, with Zip64 extra fields for overflowed sizes and offsets.
 * The entries are sorted by local header offset so that entryAt can binary-search them for the
 * entry a reader is currently inside. Any read failure, missing signature or out-of-range length
 * gives nothing rather than a partial list.
 */
#include "install/zip_directory.h"

#include <algorithm>
#include <sys/types.h>

namespace tl {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
// The end record has 22 fixed bytes and may be followed by a comment of up to 65535 bytes. The
// signature must therefore lie within the last 22 + 65535 bytes.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 0xffff;

// Reads little-endian: the bytes 50 4b 05 06 give 0x06054b50.
uint64_t le(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// fseeko with off_t allows offsets beyond what a long holds.
bool readAt(std::FILE* file, uint64_t offset, void* buffer, size_t size) {
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, size, file) == size;
}

}  // namespace

std::optional<std::vector<ZipDirectoryEntry>> readZipDirectory(std::FILE* file) {
  if (file == nullptr || ::fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ::ftello(file);
  if (end < static_cast<off_t>(kEndRecordSize)) return std::nullopt;
  const uint64_t fileSize = static_cast<uint64_t>(end);

  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize));
  std::vector<unsigned char> tail(tailSize);
  if (!readAt(file, fileSize - tailSize, tail.data(), tailSize)) return std::nullopt;
  // The search starts at the last position where a whole 22-byte record still fits, then scans
  // backward. With tailSize 22, at starts at 1 and only position 0 is checked. The first match
  // found is the one nearest the end.
  size_t at = tailSize - kEndRecordSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (le(&tail[at], 4) == kEndSignature) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  const uint64_t endRecordOffset = fileSize - tailSize + at;
  // In the end record, the total entry count sits at offset 10, the directory size at 12 and the
  // directory offset at 16.
  uint64_t count = le(&tail[at + 10], 2);
  uint64_t directorySize = le(&tail[at + 12], 4);
  uint64_t directoryOffset = le(&tail[at + 16], 4);

  // A value at its field's maximum means the real value is stored in the Zip64 end record.
  if (count == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
    unsigned char locator[20];
    // The 20-byte Zip64 locator lies immediately before the end record. Its bytes 8 to 15 hold the
    // Zip64 record's offset.
    if (endRecordOffset < sizeof locator || !readAt(file, endRecordOffset - sizeof locator, locator, sizeof locator) ||
        le(locator, 4) != kZip64LocatorSignature) {
      return std::nullopt;
    }
    unsigned char record[56];
    if (!readAt(file, le(locator + 8, 8), record, sizeof record) || le(record, 4) != kZip64EndSignature) {
      return std::nullopt;
    }
    // The Zip64 end record holds the total count at offset 32, the size at 40 and the offset at
    // 48, each 8 bytes.
    count = le(record + 32, 8);
    directorySize = le(record + 40, 8);
    directoryOffset = le(record + 48, 8);
  }
  // The second comparison is written as a subtraction, so the check cannot overflow even for
  // 64-bit values.
  if (directoryOffset > fileSize || directorySize > fileSize - directoryOffset) return std::nullopt;

  std::vector<unsigned char> directory(static_cast<size_t>(directorySize));
  if (directorySize > 0 && !readAt(file, directoryOffset, directory.data(), directory.size())) return std::nullopt;
  std::vector<ZipDirectoryEntry> entries;
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Every central header has 46 fixed bytes. The bounds are checked before any field is read,
    // and a wrong signature stops the parse.
    if (pos + 46 > directory.size() || le(&directory[pos], 4) != kEntrySignature) return std::nullopt;
    const unsigned char* h = &directory[pos];
    ZipDirectoryEntry entry;
    entry.utf8Name = (le(h + 8, 2) & 0x0800) != 0;
    entry.compressedSize = le(h + 20, 4);
    const uint64_t uncompressed32 = le(h + 24, 4);
    entry.uncompressedSize = uncompressed32;
    constexpr uint64_t kMadeOnUnix = 3;
    constexpr uint64_t kTypeMask = 0170000;
    constexpr uint64_t kLinkType = 0120000;
    // The high byte of "version made by" gives the host system, where 3 is Unix. The upper 16 bits
    // of the external attributes hold the Unix mode, and its type bits equal to 0120000 mean a
    // symbolic link.
    entry.unixLink = (le(h + 4, 2) >> 8) == kMadeOnUnix && ((le(h + 38, 4) >> 16) & kTypeMask) == kLinkType;
    entry.nameLength = static_cast<uint16_t>(le(h + 28, 2));
    const size_t extraLength = static_cast<size_t>(le(h + 30, 2));
    const size_t commentLength = static_cast<size_t>(le(h + 32, 2));
    entry.localHeaderOffset = le(h + 42, 4);
    // The record size covers the fixed part plus the variable-length name, extra and comment
    // fields. It is checked against the buffer before the name is copied.
    const size_t recordSize = 46 + entry.nameLength + extraLength + commentLength;
    if (pos + recordSize > directory.size()) return std::nullopt;
    entry.rawName.assign(reinterpret_cast<const char*>(h + 46), entry.nameLength);

    // Zip64: the fields that overflowed follow in a fixed order in extra block 0x0001.
    const unsigned char* extra = h + 46 + entry.nameLength;
    // Each extra block is a 2-byte id and a 2-byte size followed by its data. A block that runs
    // past the extra area ends the scan.
    for (size_t e = 0; e + 4 <= extraLength;) {
      const uint64_t id = le(extra + e, 2);
      const size_t size = static_cast<size_t>(le(extra + e + 2, 2));
      if (e + 4 + size > extraLength) break;
      if (id == 0x0001) {
        size_t field = e + 4;
        // Takes the next 8 bytes only if they fit inside this block. Otherwise the field keeps its
        // saturated 32-bit value.
        auto take = [&](uint64_t& value) {
          if (field + 8 <= e + 4 + size) {
            value = le(extra + field, 8);
            field += 8;
          }
        };
        // Only saturated fields appear, always in this order. For example, if only the offset is
        // 0xffffffff, the block's first 8 bytes are the offset.
        if (uncompressed32 == 0xffffffff) take(entry.uncompressedSize);
        if (entry.compressedSize == 0xffffffff) take(entry.compressedSize);
        if (entry.localHeaderOffset == 0xffffffff) take(entry.localHeaderOffset);
      }
      e += 4 + size;
    }
    entries.push_back(std::move(entry));
    pos += recordSize;
  }
  // entryAt binary-searches by offset and needs this order. The stable sort keeps directory order
  // among entries with equal offsets.
  std::stable_sort(entries.begin(), entries.end(), [](const ZipDirectoryEntry& a, const ZipDirectoryEntry& b) {
    return a.localHeaderOffset < b.localHeaderOffset;
  });
  return entries;
}

const ZipDirectoryEntry* entryAt(const std::vector<ZipDirectoryEntry>& entries, uint64_t position) {
  // Strictly before: an entry without data ends where the next one's header starts.
  auto after = std::lower_bound(entries.begin(), entries.end(), position,
                                [](const ZipDirectoryEntry& e, uint64_t value) { return e.localHeaderOffset < value; });
  // A position at or before the first header gives null. With headers at 0 and 100, position 100
  // maps to the first entry and position 101 maps to the second.
  if (after == entries.begin()) return nullptr;
  return &*(after - 1);
}

}  // namespace tl
