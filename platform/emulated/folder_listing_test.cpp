// Drives and folders as the folder picker sees them.
#include "platform/folder_listing.h"

#include <gtest/gtest.h>

#include "platform/drives.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

TEST(FolderListing, DriveRootsFollowTheDriveTable) {
  test::TempDir games("drive-d");
  // The default drive table maps only C and Z.
  EXPECT_EQ(driveRoots(), (std::vector<std::wstring>{L"C:\\", L"Z:\\"}));
  ASSERT_TRUE(mapDrive(L'D', games.path()));
  // Mapping D and unmapping Z change the listing at once, and the roots still come back in letter
  // order.
  ASSERT_TRUE(unmapDrive(L'Z'));
  EXPECT_EQ(driveRoots(), (std::vector<std::wstring>{L"C:\\", L"D:\\"}));
}

TEST(FolderListing, SubfoldersAreSortedWithoutFilesOrHiddenEntries) {
  test::TempDir drive("drive-d");
  ASSERT_TRUE(mapDrive(L'D', drive.path()));
  std::filesystem::create_directories(drive / "Games" / "inner");
  std::filesystem::create_directories(drive / "Apps");
  std::filesystem::create_directories(drive / ".cache");
  std::filesystem::create_directories(drive / "游戏");
  test::writeFile(drive / "notes.txt", "x");
  // A link to a folder counts as a subfolder, so "Linked" appears in the listing.
  std::filesystem::create_directory_symlink(drive / "Games", drive / "Linked");

  // The file and the dot folder are left out, and the non-ASCII name sorts after the ASCII ones by
  // wide-character value.
  EXPECT_EQ(subfolderNames(L"D:\\"), (std::vector<std::wstring>{L"Apps", L"Games", L"Linked", L"游戏"}));
  EXPECT_EQ(subfolderNames(L"D:/Games"), (std::vector<std::wstring>{L"inner"}));
  EXPECT_EQ(subfolderNames(L"D:\\Games\\inner"), std::vector<std::wstring>{});
  EXPECT_FALSE(subfolderNames(L"D:\\missing"));
  // A file or a missing path gives nullopt, while an empty folder gives an empty list.
  EXPECT_FALSE(subfolderNames(L"D:\\notes.txt"));
  EXPECT_FALSE(subfolderNames(L"Q:\\"));
}

}  // namespace
}  // namespace tl::platform
