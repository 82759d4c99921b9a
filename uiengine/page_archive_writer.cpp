/*
 * Turns a list of files into archive bytes: names go to UTF-16, are sorted and inserted
 * middle-first into a ternary tree whose terminator nodes hold the file's index plus one. Each
 * file is kept as it is or LZF-compressed when its extension allows and the result is smaller,
 * then signature, node count, nodes, file count, entry table and data are written little-endian,
 * table and data in input order. collectPageFolder supplies such a list from a folder on disk,
 * leaving out dot-names.
 */
#include "uiengine/page_archive_writer.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "uiengine/archive_layout.h"
#include "uiengine/lzf.h"
#include "uiengine/utf16.h"

namespace tl::ui {

using namespace archive_layout;

namespace {

class NameTree {
 public:
  // The key gets a terminator so "a" and "ab" end at different nodes; inserting "a" as file 0 into
  // an empty tree adds 'a' as node 0, a terminator as node 1 under its eq, and sets node 1's eq to
  // 1.
  void insert(const std::u16string& name, std::size_t fileIndex) {
    std::u16string key = name;
    key.push_back(u'\0');
    if (nodes_.empty()) add(key[0]);
    std::size_t current = 0;
    for (std::size_t pos = 0;; ) {
      const char16_t c = key[pos];
      while (c != nodes_[current].ch) {
        std::int16_t& link = c < nodes_[current].ch ? nodes_[current].lo : nodes_[current].hi;
        if (link < 0) {
          // add() may reallocate nodes_ and leave link dangling, so the link is chosen again after
          // it.
          const std::int16_t added = add(c);
          (c < nodes_[current].ch ? nodes_[current].lo : nodes_[current].hi) = added;
          current = static_cast<std::size_t>(added);
        } else {
          current = static_cast<std::size_t>(link);
        }
      }
      if (c == u'\0') {
        // A terminator whose eq is already set belongs to the same name inserted earlier.
        if (nodes_[current].eq >= 0) throw std::invalid_argument("duplicate archive name");
        nodes_[current].eq = static_cast<std::int16_t>(fileIndex + 1);
        return;
      }
      ++pos;
      // Below a matched character the next one goes in the eq child; the loop always ends because
      // the key ends with a terminator.
      if (nodes_[current].eq < 0) {
        const std::int16_t added = add(key[pos]);
        nodes_[current].eq = added;
      }
      current = static_cast<std::size_t>(nodes_[current].eq);
    }
  }

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  std::int16_t add(char16_t c) {
    // The cap is the bound open() enforces on reading, so a tree written here never has more nodes
    // than the reader accepts.
    if (nodes_.size() >= kMaxNodes) throw std::invalid_argument("too many names for the archive's name tree");
    nodes_.push_back(Node{c, -1, -1, -1});
    return static_cast<std::int16_t>(nodes_.size() - 1);
  }

  std::vector<Node> nodes_;
};

// Middle-first insertion of sorted names keeps the lo/hi chains short.
void insertBalanced(NameTree& tree, const std::vector<std::u16string>& sorted,
                    const std::vector<std::size_t>& fileIndex, std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  // For sorted a, ab, b, c the insertion order is b, ab, a, c, so each split puts about half the
  // names on either side.
  const std::size_t mid = begin + (end - begin) / 2;
  tree.insert(sorted[mid], fileIndex[mid]);
  insertBalanced(tree, sorted, fileIndex, begin, mid);
  insertBalanced(tree, sorted, fileIndex, mid + 1, end);
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  // Little-endian: 0x6587 becomes 0x87, 0x65, and an absent link of -1 becomes 0xFF, 0xFF.
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

std::uint32_t checkedU32(std::size_t v) {
  if (v > 0xFFFFFFFFu) throw std::invalid_argument("archive larger than 4 GiB");
  return static_cast<std::uint32_t>(v);
}

std::string lowerExtension(std::string_view name) {
  const auto slash = name.find_last_of('/');
  // Only the last dot of the last path component counts: "img.v2/A.PNG" gives "png", "data.tar.gz"
  // gives "gz", and a name without a dot gives an empty extension, which counts as compressible.
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  std::string ext(dot == std::string_view::npos ? std::string_view{} : base.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

bool isCompressibleName(std::string_view name) {
  static const std::set<std::string> alreadyCompressed{"png", "jpg", "jpeg", "gif", "webp", "woff", "woff2", "gz", "zip"};
  return alreadyCompressed.count(lowerExtension(name)) == 0;
}

std::vector<std::uint8_t> writePageArchive(const std::vector<ArchiveFile>& files) {
  std::vector<std::u16string> names;
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].name.empty()) throw std::invalid_argument("empty archive name");
    names.push_back(utf8ToUtf16(files[i].name));
    if (names.back().find(u'\0') != std::u16string::npos) throw std::invalid_argument("archive name with a NUL");
    order[i] = i;
  }
  // Names are sorted by UTF-16 value while order keeps each one's input position, which the tree
  // stores, so table and data stay in input order.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<std::u16string> sorted;
  for (std::size_t i : order) sorted.push_back(names[i]);
  NameTree tree;
  insertBalanced(tree, sorted, order, 0, sorted.size());

  struct Stored {
    std::vector<std::uint8_t> bytes;
    std::size_t expanded = 0;
  };
  std::vector<Stored> stored;
  for (const ArchiveFile& file : files) {
    Stored s;
    // Empty data and already-compressed kinds skip LZF; a result that is not strictly smaller is
    // dropped, leaving expanded at 0, the reader's mark for stored bytes.
    if (!file.data.empty() && isCompressibleName(file.name)) {
      auto packed = lzfCompress(file.data);
      if (packed.size() < file.data.size()) {
        s.bytes = std::move(packed);
        s.expanded = file.data.size();
      }
    }
    if (s.expanded == 0) s.bytes = file.data;
    stored.push_back(std::move(s));
  }

  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  const auto& nodes = tree.nodes();
  putU32(out, checkedU32(nodes.size()));
  for (const Node& node : nodes) {
    putU16(out, static_cast<std::uint16_t>(node.ch));
    putU16(out, static_cast<std::uint16_t>(node.lo));
    putU16(out, static_cast<std::uint16_t>(node.eq));
    putU16(out, static_cast<std::uint16_t>(node.hi));
  }
  putU32(out, checkedU32(files.size()));
  // Data starts right after the table: with 9 nodes and 3 files, 4 + 4 + 72 + 4 + 36 = 120.
  std::size_t offset = out.size() + files.size() * kEntrySize;
  for (const Stored& s : stored) {
    putU32(out, checkedU32(offset));
    putU32(out, checkedU32(s.bytes.size()));
    putU32(out, checkedU32(s.expanded));
    offset += s.bytes.size();
  }
  // The end of the last item must fit in 32 bits too, not only each offset.
  checkedU32(offset);
  for (const Stored& s : stored) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  return out;
}

std::vector<ArchiveFile> collectPageFolder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<ArchiveFile> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string leaf = it->path().filename().string();
    if (!leaf.empty() && leaf[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + it->path().string());
    ArchiveFile file;
    // Names are relative to the folder with '/' separators on every platform, the form item()
    // looks them up by.
    file.name = fs::relative(it->path(), dir).generic_string();
    file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(file));
  }
  // Sorted so the archive bytes do not depend on the order in which the directory is listed.
  std::sort(files.begin(), files.end(), [](const ArchiveFile& a, const ArchiveFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace tl::ui
