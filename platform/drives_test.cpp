// The emulated machine's prefix, drives, files and system information.
#include "platform/drives.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/prefix.h"
#include "platform/system_info.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// Tests that move the current folder put it back, so later tests start where they expect.
class Machine : public testing::Test {
 protected:
  // The fixture restores the process's host current folder after each test, whatever the test
  // changed.
  void SetUp() override { saved_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(saved_); }
  // Drive C: is the drive_c folder under the prefix root.
  std::filesystem::path driveC() const { return prefixRoot() / "drive_c"; }

  // Each test gets its own temporary folder to use as the target of extra drives.
  test::TempDir elsewhere_{"drive"};

 private:
  std::filesystem::path saved_;
};

TEST_F(Machine, PrefixIsCreatedWithItsStandardFoldersOnFirstUse) {
  // Deleting the prefix folder named by the variable makes the next call to prefixRoot create it
  // again.
  const std::filesystem::path root = std::getenv(kPrefixVariable);
  std::filesystem::remove_all(root);
  EXPECT_EQ(prefixRoot(), root);
  EXPECT_TRUE(std::filesystem::is_directory(root / "drive_c" / "windows" / "temp"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "drive_c" / "Users" / "Public" / "Desktop"));
  EXPECT_EQ(test::readFile(root / "codepage"), "936\n");
  EXPECT_EQ(temporaryFolder(), L"C:\\windows\\temp\\");
  EXPECT_EQ(commonDesktopFolder(), L"C:\\Users\\Public\\Desktop");
  EXPECT_TRUE(isDirectory(temporaryFolder()));
}

TEST_F(Machine, PrefixFallsBackToTheUsersDataFolder) {
  // With the prefix variable unset, the prefix falls under XDG_DATA_HOME at tessalune/prefix.
  unsetenv(kPrefixVariable);
  setenv("XDG_DATA_HOME", elsewhere_.path().c_str(), 1);
  EXPECT_EQ(prefixRoot(), elsewhere_.path() / "tessalune" / "prefix");
  EXPECT_TRUE(std::filesystem::is_directory(elsewhere_.path() / "tessalune" / "prefix" / "drive_c"));
  unsetenv("XDG_DATA_HOME");
}

TEST_F(Machine, WindowsPathsMapToHostPaths) {
  // The letter is given in lower case here and still maps drive D:.
  ASSERT_TRUE(mapDrive(L'd', elsewhere_.path()));
  std::filesystem::create_directories(driveC() / "work");
  // Making C:\work current gives the relative and rooted cases below a known base.
  ASSERT_TRUE(setCurrentFolder(L"C:\\work"));
  const std::filesystem::path d = elsewhere_.path();
  struct Case {
    const wchar_t* windows;
    std::optional<std::filesystem::path> host;
  };
  // Mixed separators and letter case are accepted, and a trailing separator is dropped.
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

TEST_F(Machine, HostPathsMapBackThroughTheMostSpecificDrive) {
  // D: maps to a folder nested under the host root that Z: also covers.
  ASSERT_TRUE(mapDrive(L'D', elsewhere_.path() / "games"));
  EXPECT_EQ(toWindowsPath(driveC() / "dir" / "setup.exe"), L"C:\\dir\\setup.exe");
  EXPECT_EQ(toWindowsPath(driveC()), L"C:\\");
  // A path under that folder comes back as a D: path and not a Z: path, because D: is the more
  // specific match.
  EXPECT_EQ(toWindowsPath(elsewhere_.path() / "games" / "x"), L"D:\\x");
  EXPECT_EQ(toWindowsPath("/etc/hosts"), L"Z:\\etc\\hosts");
  // The host root itself becomes the root of Z:.
  EXPECT_EQ(toWindowsPath("/"), L"Z:\\");

  ASSERT_TRUE(setCurrentFolder(L"C:\\windows"));
  EXPECT_EQ(currentFolder(), L"C:\\windows");
  // A failed change leaves the current folder untouched.
  EXPECT_FALSE(setCurrentFolder(L"C:\\no such folder"));
  EXPECT_EQ(currentFolder(), L"C:\\windows");
}

TEST_F(Machine, DrivesAreKeptInThePrefixAndCanBeRemoved) {
  ASSERT_TRUE(mapDrive(L'E', elsewhere_.path(), L"FAT32"));
  // Either case of the letter finds the drive.
  EXPECT_EQ(driveHostFolder(L'e'), elsewhere_.path());
  EXPECT_EQ(declaredFileSystemName(L'E'), L"FAT32");
  // The declared file-system name is written to drives.json in the prefix.
  EXPECT_NE(test::readFile(prefixRoot() / "drives.json").find("FAT32"), std::string::npos);
  ASSERT_TRUE(unmapDrive(L'E'));
  EXPECT_EQ(driveHostFolder(L'E'), std::nullopt);
  // Z: can be removed like any other drive, and then Z: paths translate to nothing.
  ASSERT_TRUE(unmapDrive(L'Z'));
  EXPECT_EQ(toHostPath(L"Z:\\etc"), std::nullopt);
  // A character that is not a letter is rejected.
  EXPECT_FALSE(mapDrive(L'1', elsewhere_.path()));
}

TEST_F(Machine, VolumeInformationOfMappedAndUnmappedDrives) {
  ASSERT_TRUE(mapDrive(L'D', elsewhere_.path(), L"FAT32"));
  // M: maps to a folder that does not exist, so below it reports no volume information.
  ASSERT_TRUE(mapDrive(L'M', elsewhere_.path() / "missing"));
  EXPECT_EQ(volumeFileSystemName(L"D:\\"), L"FAT32");
  const auto host = volumeFileSystemName(L"C:\\");
  ASSERT_TRUE(host.has_value());
  EXPECT_FALSE(host->empty());
  // C: declares no name, so it reports the host file system's name, which is not the one declared
  // for D:.
  EXPECT_NE(*host, L"FAT32");

  const auto free = freeSpaceForUser(L"C:\\");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_TRUE(freeSpaceForUser(L"D:\\").has_value());
  // An unmapped letter, a mapped but missing folder and a UNC root all give no answer.
  for (const wchar_t* root : {L"Q:\\", L"M:\\", L"\\\\server\\share\\"}) {
    EXPECT_EQ(freeSpaceForUser(root), std::nullopt) << root;
    EXPECT_EQ(volumeFileSystemName(root), std::nullopt) << root;
  }
  EXPECT_GT(processorCount(), 0u);
}

TEST_F(Machine, FileOperationsOnWindowsPaths) {
  ASSERT_TRUE(createDirectories(L"C:\\Games\\Tessalune"));
  EXPECT_TRUE(isDirectory(L"C:\\Games"));
  // openFile takes a stdio mode string along with the Windows path.
  std::FILE* file = openFile(L"C:\\Games\\Tessalune\\a.txt", "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("hello", file);
  std::fclose(file);
  EXPECT_TRUE(fileExists(L"C:\\Games\\Tessalune\\a.txt"));
  EXPECT_FALSE(isDirectory(L"C:\\Games\\Tessalune\\a.txt"));
  // Forward slashes are accepted, and a folder has no file size.
  EXPECT_EQ(fileSize(L"C:/Games/Tessalune/a.txt"), 5u);
  EXPECT_EQ(fileSize(L"C:\\Games"), std::nullopt);

  test::writeFile(driveC() / "Games" / "b.txt", "old content");
  // The rename replaces the existing target, so b.txt ends up with the new content.
  ASSERT_TRUE(renameReplacing(L"C:\\Games\\Tessalune\\a.txt", L"C:\\Games\\b.txt"));
  EXPECT_EQ(test::readFile(driveC() / "Games" / "b.txt"), "hello");
  EXPECT_FALSE(fileExists(L"C:\\Games\\Tessalune\\a.txt"));

  EXPECT_TRUE(removeFile(L"C:\\Games\\b.txt"));
  EXPECT_TRUE(removeFile(L"C:\\Games\\b.txt"));  // nothing there is fine
  // Operations on an unmapped drive fail instead of falling back to somewhere else.
  EXPECT_FALSE(removeFile(L"Q:\\x"));
  EXPECT_EQ(openFile(L"Q:\\x", "rb"), nullptr);
  EXPECT_FALSE(createDirectories(L"Q:\\x"));
}

TEST_F(Machine, OpenedFilesAreNotInheritedByChildren) {
  std::FILE* file = openFile(L"C:\\x.txt", "w");
  ASSERT_NE(file, nullptr);
  // The descriptor is opened with FD_CLOEXEC set, so a started child does not inherit it.
  EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
  std::fclose(file);
}

TEST_F(Machine, PreallocatedFileHasItsLengthWithoutWrittenContent) {
  ASSERT_TRUE(preallocationAvailable(L"C:\\"));
  test::writeFile(driveC() / "big.bin", "previous");
  // 8u << 20 is 8388608 bytes. The file replaces the earlier content and then reads back as zeros
  // only.
  ASSERT_TRUE(createPreallocatedFile(L"C:\\big.bin", 8u << 20));
  EXPECT_EQ(fileSize(L"C:\\big.bin"), 8u << 20);
  const std::string content = test::readFile(driveC() / "big.bin");
  EXPECT_EQ(content.find_first_not_of('\0'), std::string::npos);
  // A length of zero is allowed and gives an empty file.
  ASSERT_TRUE(createPreallocatedFile(L"C:\\empty.bin", 0));
  EXPECT_EQ(fileSize(L"C:\\empty.bin"), 0u);
  EXPECT_FALSE(createPreallocatedFile(L"C:\\no folder\\x.bin", 10));
  EXPECT_FALSE(preallocationAvailable(L"C:\\no folder"));
}

TEST_F(Machine, TickCountAdvancesWithTime) {
  const uint32_t before = tickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The difference is taken as uint32_t, so a wrap of the counter between the two reads still
  // gives the elapsed milliseconds.
  EXPECT_GE(static_cast<uint32_t>(tickCount() - before), 30u);
}

TEST_F(Machine, DebugOutputIsSilentUnlessAsked) {
  const auto log = elsewhere_.path() / "debug.log";
  // With the variable unset the output goes nowhere, and nothing of it appears in the log later.
  unsetenv("TESSALUNE_DEBUG_OUTPUT");
  debugOutput(std::string_view("nobody hears this"));
  setenv("TESSALUNE_DEBUG_OUTPUT", log.c_str(), 1);
  debugOutput(std::string_view("first"));
  debugOutput(std::wstring_view(L"第二\n"));
  unsetenv("TESSALUNE_DEBUG_OUTPUT");
  // Narrow and wide text both arrive as UTF-8. A newline is added after "first", but not a second
  // one after text that already ends with one.
  EXPECT_EQ(test::readFile(log), "first\n第二\n");
}

}  // namespace
}  // namespace tl::platform
