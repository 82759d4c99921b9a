/*
 * Exercises the tree writer and removeTree on a temporary folder. Files are written piece by piece
 * below a root, and a link created inside the tree cannot be used to write files, create folders
 * or open a file beyond the root. Removing a tree deletes the links in it without following them.
 */
#include "platform/file_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/drives.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileTree, WritesBelowTheRootAndNeverThroughALink) {
  test::TempDir dir("tree");
  fs::create_directories(dir / "outside");
  auto writer = TreeWriter::open(toWindowsPath(dir / "root"));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->beginFile({L"a", L"b", L"file.txt"}), TreeWriteResult::Done);
  ASSERT_EQ(writer->write(0, "hello", 5), TreeWriteResult::Done);
  ASSERT_EQ(writer->write(5, "!", 1), TreeWriteResult::Done);
  ASSERT_EQ(writer->finishFile(), TreeWriteResult::Done);
  EXPECT_EQ(test::readFile(dir / "root" / "a" / "b" / "file.txt"), "hello!");

  // The link target climbs two levels from root/a to the temporary folder's "outside", so any
  // write that followed it would land there; the is_empty check below shows that none did.
  ASSERT_EQ(writer->createLink({L"a", L"out"}, L"../../outside"), TreeWriteResult::Done);
  EXPECT_EQ(writer->beginFile({L"a", L"out", L"evil.txt"}), TreeWriteResult::Refused);
  EXPECT_EQ(writer->createFolder({L"a", L"out", L"sub"}), TreeWriteResult::Refused);
  EXPECT_EQ(writer->beginFile({L"a", L"out"}), TreeWriteResult::Refused);  // not opened through the link either
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(FileTree, RemovingATreeRemovesLinksNotWhatTheyPointAt) {
  test::TempDir dir("remove-tree");
  fs::create_directories(dir / "keep");
  test::writeFile(dir / "keep" / "precious.txt", "p");
  fs::create_directories(dir / "game" / "data");
  test::writeFile(dir / "game" / "data" / "x", "x");
  fs::create_directory_symlink(dir / "keep", dir / "game" / "link");
  EXPECT_TRUE(removeTree(toWindowsPath(dir / "game")));
  EXPECT_FALSE(fs::exists(dir / "game"));
  EXPECT_EQ(test::readFile(dir / "keep" / "precious.txt"), "p");
  // Removing a folder that no longer exists still reports success.
  EXPECT_TRUE(removeTree(toWindowsPath(dir / "game")));  // nothing there any more
}

}  // namespace
}  // namespace tl::platform
