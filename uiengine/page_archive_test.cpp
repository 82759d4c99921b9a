/*
 * Tests the archive reader against its writer, against an archive built by hand from the layout
 * and against damaged copies, and runs the packing tool end to end. The tests read the layout
 * straight from the bytes: a 4-byte signature, a 4-byte node count, 8-byte nodes, a 4-byte file
 * count, 12-byte file entries in input order, then the data.
 */
#include "uiengine/page_archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "uiengine/archive_layout.h"
#include "uiengine/page_archive_writer.h"
#include "uiengine/utf16.h"

namespace tl::ui {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Gives "<missing>" for an absent item, so a failed comparison prints something readable rather
// than an empty string.
std::string textOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

struct Entry {
  std::uint32_t offset, stored, expanded;
};

// Entry index sits after 8 header bytes, the nodes and the 4-byte file count: with 10 nodes, entry
// 2 starts at 12 + 80 + 24 = 116.
Entry entryOf(const std::vector<std::uint8_t>& archive, std::size_t index) {
  const std::size_t nodes = archive_layout::readU32(archive.data() + 4);
  const std::uint8_t* e = archive.data() + 12 + nodes * 8 + index * 12;
  return {archive_layout::readU32(e), archive_layout::readU32(e + 4), archive_layout::readU32(e + 8)};
}

class PageArchiveTree : public testing::Test {
 protected:
  void SetUp() override {
    // 200 repeated paragraphs make a page repetitive enough that the layout test expects it stored
    // compressed.
    std::string page = "<html><body>";
    for (int i = 0; i < 200; ++i) page += "<p class=\"line\">installer text</p>";
    page += "</body></html>";
    // A PNG is stored as it is even when it would compress; an empty file and a tiny file too.
    files_ = {
        {"a", bytesOf("first")},
        {"ab", bytesOf("second, sharing a prefix")},
        {"index.htm", bytesOf(page)},
        {"image/a.png", std::vector<std::uint8_t>(3000, 0x89)},
        {"image/ab.png", bytesOf("\x89PNG small")},
        {"image/button/hover.png", bytesOf("hover")},
        {"main.js", bytesOf("x")},
        {"empty.css", {}},
        {"文字.htm", bytesOf("unicode name")},
    };
  }
  // Names come in pairs: "a"/"ab" and "image/a.png"/"image/ab.png" share prefixes, so the tree
  // must tell a name from its own prefix, and "文字.htm" needs UTF-16 units beyond ASCII.
  std::vector<ArchiveFile> files_;
};

TEST_F(PageArchiveTree, EveryItemComesBackByItsPath) {
  const auto bytes = writePageArchive(files_);
  const auto archive = PageArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->fileCount(), files_.size());
  for (const auto& f : files_) {
    SCOPED_TRACE(f.name);
    const auto item = archive->item(std::string_view(f.name));
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, f.data);
  }
}

TEST_F(PageArchiveTree, NamesThatAreNotInTheArchiveAreMissing) {
  const auto archive = PageArchive::open(writePageArchive(files_));
  ASSERT_TRUE(archive);
  // None may match: each sits next to a real name as a prefix, a longer name, a changed case or a
  // trailing slash, plus the empty name.
  for (const char* name : {"", "b", "image", "image/", "image/a", "image/abc.png", "abc", "A", "index.htm/",
                           "image/button/hover.pn", "missing.htm"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(archive->item(std::string_view(name)));
  }
  // Without item()'s NUL check this would stop at the terminator of "a" and return "first".
  EXPECT_FALSE(archive->item(std::u16string_view(u"a\0b", 3)));
}

TEST_F(PageArchiveTree, WritesTheLayoutCompressingTextAndStoringImages) {
  const auto bytes = writePageArchive(files_);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("SAr\0", 4));
  const std::size_t nodes = archive_layout::readU32(bytes.data() + 4);
  ASSERT_EQ(archive_layout::readU32(bytes.data() + 8 + nodes * 8), files_.size());
  const auto root = archive_layout::readNode(bytes.data() + 8);
  EXPECT_NE(root.ch, 0);

  // Indexes follow files_ because the table is written in input order: 2 is index.htm, 3
  // image/a.png, 6 main.js with its single byte, 7 empty.css.
  const Entry page = entryOf(bytes, 2), png = entryOf(bytes, 3), tiny = entryOf(bytes, 6), empty = entryOf(bytes, 7);
  EXPECT_EQ(page.expanded, files_[2].data.size());
  EXPECT_LT(page.stored, files_[2].data.size());
  // 3000 equal bytes would compress, but the png extension keeps them stored as they are.
  EXPECT_EQ(png.expanded, 0u);
  EXPECT_EQ(png.stored, 3000u);
  EXPECT_EQ(tiny.expanded, 0u) << "compression that does not shrink is not used";
  EXPECT_EQ(empty.stored, 0u);
  EXPECT_EQ(entryOf(bytes, 0).offset, 12 + nodes * 8 + files_.size() * 12) << "data starts after the table";
}

TEST_F(PageArchiveTree, RejectsDuplicateAndEmptyNames) {
  auto duplicate = files_;
  duplicate.push_back({"ab", bytesOf("again")});
  // The duplicate is caught while inserting into the name tree, the empty name before any tree is
  // built.
  EXPECT_THROW(writePageArchive(duplicate), std::invalid_argument);
  EXPECT_THROW(writePageArchive({{"", bytesOf("x")}}), std::invalid_argument);
}

// An archive written byte by byte from the layout, so the reader is checked against the layout itself and not
// only against our own writer: a ternary tree reached through lo, eq and hi links, a UTF-16 name beyond ASCII, a
// stored item and an LZF item, offsets counted from the start of the archive.
TEST(PageArchiveLayout, ReadsAnArchiveWrittenByHand) {
  const std::vector<std::uint8_t> bytes{
      'S', 'A', 'r', 0,  9, 0, 0, 0,  // signature, 9 nodes
      // char       lo          eq          hi
      'b', 0,       1, 0,       4, 0,       7, 0,        // 0: 'b' (root)
      'a', 0,       0xFF, 0xFF, 2, 0,       0xFF, 0xFF,  // 1: 'a', lo of the root
      'b', 0,       0xFF, 0xFF, 3, 0,       0xFF, 0xFF,  // 2: "ab"
      0, 0,         0xFF, 0xFF, 1, 0,       0xFF, 0xFF,  // 3: end of "ab": file 0 (stored as file number + 1)
      '/', 0,       0xFF, 0xFF, 5, 0,       0xFF, 0xFF,  // 4: "b/"
      'c', 0,       0xFF, 0xFF, 6, 0,       0xFF, 0xFF,  // 5: "b/c"
      0, 0,         0xFF, 0xFF, 2, 0,       0xFF, 0xFF,  // 6: end of "b/c": file 1
      0x87, 0x65,   0xFF, 0xFF, 8, 0,       0xFF, 0xFF,  // 7: U+6587, hi of the root
      0, 0,         0xFF, 0xFF, 3, 0,       0xFF, 0xFF,  // 8: end of U+6587: file 2
      3, 0, 0, 0,                                        // 3 files
      // offset     stored      expanded (0: stored as it is)
      120, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,              // file 0 at 8 + 9 * 8 + 4 + 3 * 12 = 120
      127, 0, 0, 0, 6, 0, 0, 0, 9, 0, 0, 0,              // file 1: 6 LZF bytes expanding to 9
      133, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,              // file 2
      's', 't', 'o', 'r', 'e', 'd', '!',
      2, 'a', 'b', 'c', (4 << 5) | 0, 2,                 // "abc", then 6 bytes from 3 back
      'z', 'h',
  };
  // 135 = 120 bytes of header, nodes and table, plus 7 stored, 6 compressed and 2 stored data
  // bytes, matching the offsets 120, 127 and 133.
  ASSERT_EQ(bytes.size(), 135u);
  const auto archive = PageArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->fileCount(), 3u);
  const struct {
    std::u16string name;
    std::optional<std::string> text;
  } cases[] = {
      {u"ab", "stored!"},
      {u"b/c", "abcabcabc"},
      {u"\u6587", "zh"},
      {u"a", std::nullopt},
      {u"b", std::nullopt},
      {u"b/", std::nullopt},
      {u"abc", std::nullopt},
      {u"\u6587\u6587", std::nullopt},
  };
  // Misses trace through the tree: for "a", node 1 matches, then node 2 holds 'b' where the
  // terminator is wanted and its lo link is absent; for two U+6587 units, node 8 is a terminator
  // while one unit is still left, and its hi link is absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.name));
    const auto item = archive->item(std::u16string_view(c.name));
    EXPECT_EQ(item.has_value(), c.text.has_value());
    if (item && c.text) {
      EXPECT_EQ(std::string(item->begin(), item->end()), *c.text);
    }
  }
  EXPECT_EQ(textOf(archive->item(std::string_view("\xE6\x96\x87"))), "zh") << "UTF-8 names find UTF-16 ones";
}

TEST(PageArchiveDamage, DamagedArchivesAreRefusedOrYieldMissingItems) {
  // index.htm is file 0 and holds 500 equal bytes of compressible text; every damage case expects
  // the archive refused or that item missing.
  const auto good = writePageArchive({{"index.htm", std::vector<std::uint8_t>(500, 'a')}, {"b", bytesOf("b")}});
  const struct {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool opens;
  } cases[] = {
      {"wrong signature", [](auto& b) { b[2] = 'X'; }, false},
      {"truncated header", [](auto& b) { b.resize(6); }, false},
      {"node count beyond the end", [](auto& b) { b[4] = 0xFF, b[5] = 0xFF; }, false},
      {"file data beyond the end", [](auto& b) { b.resize(b.size() - 1); }, false},
      {"node link pointing at itself", [](auto& b) { b[8 + 4] = 0, b[8 + 5] = 0; }, true},
      {"compressed data corrupted", [](auto& b) {
         // Overwrites the first data byte of file 0, index.htm; the table stays in range so the
         // archive opens, and the test expects the lookup to come out missing.
         const std::size_t nodes = archive_layout::readU32(b.data() + 4);
         const std::size_t offset = archive_layout::readU32(b.data() + 12 + nodes * 8);
         b[offset] = 0xFF;
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.damage(bytes);
    const auto archive = PageArchive::open(bytes);
    EXPECT_EQ(archive.has_value(), c.opens);
    if (archive) {
      EXPECT_FALSE(archive->item(std::string_view("index.htm")));
    }
  }
}

TEST(PackTool, PacksAFolderThatTheReaderServes) {
  test::TempDir dir("pack");
  test::writeFile(dir / "pages/index.htm", "<html>index</html>");
  test::writeFile(dir / "pages/image/button/hover.png", "\x89PNG");
  // Dot-names are left out by collectPageFolder, hence a count of 2.
  test::writeFile(dir / "pages/.hidden", "editor state");
  // The shell of the system runs it: backslashes on Windows, and its own name for the null device.
  const std::string tool = std::filesystem::path(TL_PACK_TOOL).make_preferred().string();
#ifdef _WIN32
  const std::string discardErrors = " 2>NUL";
#else
  const std::string discardErrors = " 2>/dev/null";
#endif
  const std::string command = tool + " " + (dir / "pages").string() + " " + (dir / "pages.sar").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string bytes = test::readFile(dir / "pages.sar");
  const auto archive = PageArchive::open(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->fileCount(), 2u);
  EXPECT_EQ(textOf(archive->item(std::string_view("index.htm"))), "<html>index</html>");
  EXPECT_EQ(textOf(archive->item(std::string_view("image/button/hover.png"))), "\x89PNG");
  // A source folder that does not exist must give a nonzero status; its error text is discarded.
  EXPECT_NE(std::system((tool + " " + (dir / "nonexistent").string() + " " + (dir / "x.sar").string() +
                         discardErrors).c_str()), 0);
}

}  // namespace
}  // namespace tl::ui
