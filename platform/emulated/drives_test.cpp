// Drive letters of the emulated machine and the paths they map.
#include "platform/drives.h"

#include <gtest/gtest.h>

#include "platform/prefix.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// Tests that move the current folder put it back, so later tests start where they expect.
class Drives : public testing::Test {
 protected:
  // Saves and restores the process's working directory, because setCurrentFolder changes it with
  // chdir.
  void SetUp() override { saved_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(saved_); }
  std::filesystem::path driveC() const { return prefixRoot() / "drive_c"; }

  test::TempDir elsewhere_{"drive"};

 private:
  std::filesystem::path saved_;
};

TEST_F(Drives, WindowsPathsMapToHostPaths) {
  // A lower-case letter is accepted and stored upper-case.
  ASSERT_TRUE(mapDrive(L'd', elsewhere_.path()));
  std::filesystem::create_directories(driveC() / "work");
  // Makes C:\work the current folder, so the relative and drive-relative cases below resolve under
  // it.
  ASSERT_TRUE(setCurrentFolder(L"C:\\work"));
  const std::filesystem::path d = elsewhere_.path();
  struct Case {
    const wchar_t* windows;
    std::optional<std::filesystem::path> host;
  };
  // Each case pairs a Windows path with the host path expected from toHostPath, or nullopt when it
  // must not resolve.
  const Case cases[] = {
      {L"C:\\a\\b.txt", driveC() / "a" / "b.txt"},
      {L"c:/Mixed/Case\\", driveC() / "Mixed" / "Case"},
      {L"C:\\", driveC()},
      {L"C:\\a\\..\\..\\..\\b", driveC() / "b"},  // ".." stops at the root
      {L"C:\\a\\.\\b", driveC() / "a" / "b"},
      {L"x\\y", driveC() / "work" / "x" / "y"},   // relative: the current folder
      {L"..\\up", driveC() / "up"},
      {L"\\rooted", driveC() / "rooted"},          // rooted: the current drive
      {L"C:rel", driveC() / "work" / "rel"},       // drive-relative on the current drive
      {L"D:rel", d / "rel"},                       // drive-relative elsewhere: that drive's root
      {L"D:\\Games\\安装", d / "Games" / "安装"},
      {L"Z:\\etc\\hosts", std::filesystem::path("/etc/hosts")},
      {L"\\\\?\\C:\\x", driveC() / "x"},
      {L"Q:\\nothing", std::nullopt},
      {L"\\\\server\\share\\x", std::nullopt},
      {L"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toHostPath(c.windows), c.host) << c.windows;
}

TEST_F(Drives, HostPathsMapBackThroughTheMostSpecificDrive) {
  // D maps to a subfolder, so a file below it must come back as D:, not through Z's root.
  ASSERT_TRUE(mapDrive(L'D', elsewhere_.path() / "games"));
  EXPECT_EQ(toWindowsPath(driveC() / "dir" / "setup.exe"), L"C:\\dir\\setup.exe");
  EXPECT_EQ(toWindowsPath(driveC()), L"C:\\");
  EXPECT_EQ(toWindowsPath(elsewhere_.path() / "games" / "x"), L"D:\\x");
  // No other drive holds /etc, so the fallback Z mapping of "/" produces the name.
  EXPECT_EQ(toWindowsPath("/etc/hosts"), L"Z:\\etc\\hosts");
  EXPECT_EQ(toWindowsPath("/"), L"Z:\\");

  ASSERT_TRUE(setCurrentFolder(L"C:\\windows"));
  EXPECT_EQ(currentFolder(), L"C:\\windows");
  // A failed chdir leaves the current folder as it was.
  EXPECT_FALSE(setCurrentFolder(L"C:\\no such folder"));
  EXPECT_EQ(currentFolder(), L"C:\\windows");
}

TEST_F(Drives, AreKeptInThePrefixAndCanBeRemoved) {
  ASSERT_TRUE(mapDrive(L'E', elsewhere_.path(), L"FAT32"));
  EXPECT_EQ(driveHostFolder(L'e'), elsewhere_.path());
  EXPECT_EQ(declaredFileSystemName(L'E'), L"FAT32");
  EXPECT_NE(test::readFile(prefixRoot() / "drives.json").find("FAT32"), std::string::npos);
  ASSERT_TRUE(unmapDrive(L'E'));
  EXPECT_EQ(driveHostFolder(L'E'), std::nullopt);
  // Unmapping a default drive stores null, after which its paths stop resolving.
  ASSERT_TRUE(unmapDrive(L'Z'));
  EXPECT_EQ(toHostPath(L"Z:\\etc"), std::nullopt);
  // Only letters can name a drive.
  EXPECT_FALSE(mapDrive(L'1', elsewhere_.path()));
}

}  // namespace
}  // namespace tl::platform
