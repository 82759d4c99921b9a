// The current folder and the translation between host and Windows paths, the same on every backend.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/drives.h"
#include "platform/winpath.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

TEST(DrivesBehaviour, CurrentFolderFollowsSetCurrentFolder) {
  // The folder is saved and then restored at the end, so the current folder of the process is
  // unchanged for later tests.
  const std::wstring saved = currentFolder();
  ASSERT_TRUE(winpath::isAbsolute(saved));
  test::TempDir dir("current");
  const std::wstring folder = toWindowsPath(dir.path());
  ASSERT_TRUE(setCurrentFolder(folder));
  EXPECT_EQ(currentFolder(), folder);
  EXPECT_EQ(toHostPath(L"relative.txt"), dir.path() / "relative.txt") << "relative names resolve against it";
  // The set fails for a folder that does not exist, and the check after it shows the current
  // folder is left as it was.
  EXPECT_FALSE(setCurrentFolder(folder + L"\\missing"));
  EXPECT_EQ(currentFolder(), folder);
  ASSERT_TRUE(setCurrentFolder(saved));
}

TEST(DrivesBehaviour, HostAndWindowsPathsRoundTrip) {
  test::TempDir dir("paths");
  // The non-ASCII folder name exercises the encoding in both directions.
  const std::filesystem::path host = dir.path() / u8"游戏 folder" / u8"a.txt";
  const std::wstring windows = toWindowsPath(host);
  EXPECT_TRUE(winpath::isAbsolute(windows));
  EXPECT_EQ(winpath::fileName(windows), L"a.txt");
  EXPECT_EQ(toHostPath(windows), host);
  // An empty Windows path maps to no host path.
  EXPECT_EQ(toHostPath(L""), std::nullopt);
}

}  // namespace
}  // namespace tl::platform
