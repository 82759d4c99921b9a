// Drives and folders as the folder picker sees them, the same on every backend.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/drives.h"
#include "platform/folder_listing.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

TEST(FolderListingBehaviour, SubfoldersSortedWithoutFilesOrHiddenEntries) {
  test::TempDir dir("listing");
  // UTF-8 names: the one spelling both hosts' paths convert the same way.
  for (const char8_t* name : {u8"zeta", u8"Alpha", u8"游戏", u8".hidden"}) {
    std::filesystem::create_directories(dir.path() / name);
  }
  test::writeFile(dir / "file.txt", "x");
  const auto names = subfolderNames(toWindowsPath(dir.path()));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::wstring>{L"Alpha", L"zeta", L"游戏"}));
  EXPECT_EQ(subfolderNames(toWindowsPath(dir / "empty-missing")), std::nullopt);
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(subfolderNames(toWindowsPath(dir / "empty")), std::vector<std::wstring>{});
}

TEST(FolderListingBehaviour, TheSystemDriveIsListed) {
  const auto roots = driveRoots();
  EXPECT_NE(std::find(roots.begin(), roots.end(), L"C:\\"), roots.end());
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
}

}  // namespace
}  // namespace tl::platform
