/*
 * Validates an archive's counts and file table once in open(), then answers lookups by walking the
 * ternary name tree one UTF-16 unit at a time; the terminator node's eq link names the file, whose
 * table entry gives the bytes, returned as stored or LZF-expanded.
 */
#include "uiengine/page_archive.h"

#include "uiengine/archive_layout.h"
#include "uiengine/lzf.h"
#include "uiengine/utf16.h"

#include <algorithm>

namespace tl::ui {

using namespace archive_layout;

std::optional<PageArchive> PageArchive::open(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize + 4 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin()))
    return std::nullopt;
  const std::size_t nodeCount = readU32(bytes.data() + 4);
  const std::size_t nodesEnd = kHeaderSize + nodeCount * kNodeSize;
  if (nodeCount > kMaxNodes || nodesEnd + 4 > bytes.size()) return std::nullopt;
  const std::size_t fileCount = readU32(bytes.data() + nodesEnd);
  const std::size_t tableEnd = nodesEnd + 4 + fileCount * kEntrySize;
  if (fileCount > kMaxNodes || tableEnd > bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < fileCount; ++i) {
    const std::uint8_t* entry = bytes.data() + nodesEnd + 4 + i * kEntrySize;
    // Held in 64 bits so offset plus size of two 32-bit fields cannot wrap; every item's data
    // range is checked here, which is why item() builds its span without checking again.
    const std::uint64_t offset = readU32(entry);
    const std::uint64_t size = readU32(entry + 4);
    if (offset + size > bytes.size()) return std::nullopt;
  }
  PageArchive archive;
  archive.bytes_.assign(bytes.begin(), bytes.end());
  archive.nodeCount_ = nodeCount;
  archive.fileCount_ = fileCount;
  return archive;
}

std::optional<std::size_t> PageArchive::findIndex(std::u16string_view path) const {
  if (nodeCount_ == 0) return std::nullopt;
  const std::uint8_t* nodes = bytes_.data() + kHeaderSize;
  long current = 0;
  std::size_t pos = 0;
  // No path through a tree visits a node twice; more steps than nodes means a cycle in a damaged archive.
  for (std::size_t steps = 0; steps <= nodeCount_; ++steps) {
    // Absent links are negative, so a miss ends here; in the hand-written test archive, "a" goes
    // lo from root 'b' to 'a', matches, then wants the terminator at node 2 ('b') and takes its lo
    // link, -1.
    if (current < 0 || static_cast<std::size_t>(current) >= nodeCount_) return std::nullopt;
    const Node node = readNode(nodes + static_cast<std::size_t>(current) * kNodeSize);
    const char16_t wanted = pos < path.size() ? path[pos] : u'\0';
    if (wanted < node.ch) {
      current = node.lo;
    } else if (wanted > node.ch) {
      current = node.hi;
    } else if (wanted == u'\0') {
      // A terminator's eq stores file number + 1, so 0 or a negative value names no file, and a
      // value above fileCount_ would index past the table.
      if (node.eq <= 0 || static_cast<std::size_t>(node.eq) > fileCount_) return std::nullopt;
      return static_cast<std::size_t>(node.eq - 1);
    } else {
      current = node.eq;
      ++pos;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> PageArchive::item(std::u16string_view path) const {
  // A name with an embedded terminator would match a shorter name.
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  const auto index = findIndex(path);
  if (!index) return std::nullopt;
  const std::uint8_t* entry = bytes_.data() + kHeaderSize + nodeCount_ * kNodeSize + 4 + *index * kEntrySize;
  const std::size_t offset = readU32(entry);
  const std::size_t stored = readU32(entry + 4);
  const std::size_t expanded = readU32(entry + 8);
  const std::span<const std::uint8_t> data(bytes_.data() + offset, stored);
  // An expanded size of 0 marks data stored as it is; otherwise it is the output length
  // lzfDecompress is asked to produce.
  if (expanded == 0) return std::vector<std::uint8_t>(data.begin(), data.end());
  return lzfDecompress(data, expanded);
}

std::optional<std::vector<std::uint8_t>> PageArchive::item(std::string_view utf8Path) const {
  return item(utf8ToUtf16(utf8Path));
}

}  // namespace tl::ui
