// Writing and removing folder trees, the same on every backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/drives.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileTreeBehaviour, WritesBelowTheRootAndRefusesWhatIsNoPlainName) {
  test::TempDir dir("tree");
  const std::wstring root = toWindowsPath(dir / "root");
  auto writer = TreeWriter::open(root);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->createFolder({L"游戏", L"empty"}), TreeWriteResult::Done);
  ASSERT_EQ(writer->beginFile({L"游戏", L"data", L"a.bin"}), TreeWriteResult::Done);
  EXPECT_EQ(writer->write(3, "def", 3), TreeWriteResult::Done);
  EXPECT_EQ(writer->write(0, "abc", 3), TreeWriteResult::Done);
  EXPECT_EQ(writer->finishFile(), TreeWriteResult::Done);
  EXPECT_EQ(test::readFile(dir.path() / u8"root" / u8"游戏" / "data" / "a.bin"), "abcdef");
  EXPECT_TRUE(fs::is_directory(dir.path() / u8"root" / u8"游戏" / "empty"));

  // A second entry of the same name replaces the first.
  ASSERT_EQ(writer->beginFile({L"游戏", L"data", L"a.bin"}), TreeWriteResult::Done);
  EXPECT_EQ(writer->write(0, "x", 1), TreeWriteResult::Done);
  EXPECT_EQ(writer->finishFile(), TreeWriteResult::Done);
  EXPECT_EQ(test::readFile(dir.path() / u8"root" / u8"游戏" / "data" / "a.bin"), "x");

  // A file where a folder should be, and a folder where a file should be.
  EXPECT_EQ(writer->beginFile({L"游戏", L"data", L"a.bin", L"inside"}), TreeWriteResult::Refused);
  EXPECT_EQ(writer->beginFile({L"游戏", L"empty"}), TreeWriteResult::Refused);
  EXPECT_EQ(writer->write(0, "x", 1), TreeWriteResult::Failed) << "no file is open";
  EXPECT_EQ(writer->finishFile(), TreeWriteResult::Failed);
}

TEST(FileTreeBehaviour, RemovingATreeTakesEverythingBelowIt) {
  test::TempDir dir("tree");
  test::writeFile(dir / "game" / "a" / "b" / "c.txt", "c");
  test::writeFile(dir / "game" / "d.txt", "d");
  test::writeFile(dir / "keep.txt", "k");
  fs::permissions(dir / "game" / "d.txt", fs::perms::owner_read);  // read-only files go too
  EXPECT_TRUE(removeTree(toWindowsPath(dir / "game") + L"\\"));
  EXPECT_FALSE(fs::exists(dir / "game"));
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));
  EXPECT_TRUE(removeTree(toWindowsPath(dir / "game"))) << "nothing there is fine";
  EXPECT_TRUE(removeTree(toWindowsPath(dir / "keep.txt"))) << "a single file";
  EXPECT_FALSE(fs::exists(dir / "keep.txt"));
}

#ifdef _WIN32
// Shown on a drive letter no drive has, where removing would otherwise succeed with nothing to do.
TEST(FileTreeBehaviour, AWholeDriveIsNeverRemoved) {
  const auto roots = driveRoots();
  wchar_t letter = L'Q';
  while (letter > L'D' && std::find(roots.begin(), roots.end(), std::wstring{letter, L':', L'\\'}) != roots.end()) {
    --letter;
  }
  const std::wstring drive{letter, L':'};
  EXPECT_TRUE(removeTree(drive + L"\\nothing\\here")) << "nothing there is fine";
  for (const std::wstring& root : {drive + L"\\", drive + L"/", L"\\\\?\\" + drive + L"\\"}) {
    EXPECT_FALSE(removeTree(root));
  }
}
#endif

}  // namespace
}  // namespace tl::platform
