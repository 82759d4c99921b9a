// The emulated machine's prefix folder.
#include "platform/prefix.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/system_info.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// Removes the whole tree at the prefix the test run points to, then checks that a single
// prefixRoot call rebuilds it.
TEST(Prefix, IsCreatedWithItsStandardFoldersOnFirstUse) {
  const std::filesystem::path root = std::getenv(kPrefixVariable);
  std::filesystem::remove_all(root);
  EXPECT_EQ(prefixRoot(), root);
  EXPECT_TRUE(std::filesystem::is_directory(root / "drive_c" / "windows" / "temp"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "drive_c" / "Users" / "Public" / "Desktop"));
  EXPECT_EQ(test::readFile(root / "codepage"), "936\n");
  // The temporary folder carries a trailing backslash and the desktop folder does not; the test
  // pins down both forms.
  EXPECT_EQ(temporaryFolder(), L"C:\\windows\\temp\\");
  EXPECT_EQ(commonDesktopFolder(), L"C:\\Users\\Public\\Desktop");
  EXPECT_TRUE(isDirectory(temporaryFolder()));
}

// Without the prefix variable, an absolute XDG_DATA_HOME decides the root, and the folders are
// created there too.
TEST(Prefix, FallsBackToTheUsersDataFolder) {
  test::TempDir elsewhere("data");
  unsetenv(kPrefixVariable);
  setenv("XDG_DATA_HOME", elsewhere.path().c_str(), 1);
  EXPECT_EQ(prefixRoot(), elsewhere.path() / "tessalune" / "prefix");
  EXPECT_TRUE(std::filesystem::is_directory(elsewhere.path() / "tessalune" / "prefix" / "drive_c"));
  // Clears the variable again so that later calls in this process do not land in the removed
  // temporary folder.
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tl::platform
