// Volumes, processors, ticks and debugger output of the emulated machine.
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/drives.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

TEST(SystemInfo, VolumeInformationOfMappedAndUnmappedDrives) {
  test::TempDir elsewhere("drive");
  // D gets a declared file system name, and M maps to a folder that does not exist.
  ASSERT_TRUE(mapDrive(L'D', elsewhere.path(), L"FAT32"));
  ASSERT_TRUE(mapDrive(L'M', elsewhere.path() / "missing"));
  EXPECT_EQ(volumeFileSystemName(L"D:\\"), L"FAT32");
  const auto host = volumeFileSystemName(L"C:\\");
  ASSERT_TRUE(host.has_value());
  EXPECT_FALSE(host->empty());
  // C must report a name from the host, distinct from D's declared one.
  EXPECT_NE(*host, L"FAT32");

  const auto free = freeSpaceForUser(L"C:\\");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_TRUE(freeSpaceForUser(L"D:\\").has_value());
  // An unmapped letter, a drive mapped to a missing folder and a UNC root all give no answer.
  for (const wchar_t* root : {L"Q:\\", L"M:\\", L"\\\\server\\share\\"}) {
    EXPECT_EQ(freeSpaceForUser(root), std::nullopt) << root;
    EXPECT_EQ(volumeFileSystemName(root), std::nullopt) << root;
  }
  EXPECT_GT(processorCount(), 0u);
}

TEST(SystemInfo, TickCountAdvancesWithTime) {
  const uint32_t before = tickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The unsigned difference stays correct even if the 32-bit count wraps between the two reads.
  EXPECT_GE(static_cast<uint32_t>(tickCount() - before), 30u);
}

TEST(SystemInfo, DebugOutputIsSilentUnlessAsked) {
  test::TempDir elsewhere("debug");
  const auto log = elsewhere.path() / "debug.log";
  // With the variable unset nothing is written, so the log holds only the two later lines.
  unsetenv("TESSALUNE_DEBUG_OUTPUT");
  debugOutput(std::string_view("nobody hears this"));
  setenv("TESSALUNE_DEBUG_OUTPUT", log.c_str(), 1);
  debugOutput(std::string_view("first"));
  // Wide text is written as UTF-8, and text already ending in a newline gets no second one.
  debugOutput(std::wstring_view(L"第二\n"));
  unsetenv("TESSALUNE_DEBUG_OUTPUT");
  EXPECT_EQ(test::readFile(log), "first\n第二\n");
}

}  // namespace
}  // namespace tl::platform
