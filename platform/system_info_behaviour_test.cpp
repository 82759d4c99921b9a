// Volumes, special folders, processors and ticks, the same on every backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/system_info.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

// A drive letter no drive has.
std::wstring missingRoot() {
  // driveRoots gives roots in the same "X:\" form that is built below, so a plain comparison finds
  // a taken letter.
  const auto roots = driveRoots();
  for (wchar_t letter = L'Q'; letter >= L'D'; --letter) {
    const std::wstring root{letter, L':', L'\\'};
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) return root;
  }
  // Empty when every letter from D to Q is in use; the test then stops at its ASSERT rather than
  // query a drive that exists.
  return L"";
}

TEST(SystemInfoBehaviour, VolumesOfTheSystemDriveAndOfNoDrive) {
  const auto free = freeSpaceForUser(L"C:\\");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  const auto fileSystem = volumeFileSystemName(L"C:\\");
  ASSERT_TRUE(fileSystem.has_value());
  EXPECT_FALSE(fileSystem->empty());

  const std::wstring missing = missingRoot();
  ASSERT_FALSE(missing.empty());
  // A root that maps nowhere gives no value at all, not zero bytes or an empty name.
  EXPECT_EQ(freeSpaceForUser(missing), std::nullopt);
  EXPECT_EQ(volumeFileSystemName(missing), std::nullopt);
}

TEST(SystemInfoBehaviour, SpecialFolders) {
  const std::wstring temporary = temporaryFolder();
  ASSERT_FALSE(temporary.empty());
  EXPECT_EQ(temporary.back(), L'\\');
  EXPECT_TRUE(winpath::isAbsolute(temporary));
  EXPECT_TRUE(isDirectory(temporary));

  const std::wstring desktop = commonDesktopFolder();
  ASSERT_FALSE(desktop.empty());
  EXPECT_TRUE(winpath::isAbsolute(desktop));
  EXPECT_NE(desktop.back(), L'\\');
  // rfind(desktop, 0) is a prefix test: the temporary folder must not be the desktop folder or lie
  // inside it.
  EXPECT_NE(temporary.rfind(desktop, 0), 0u) << "two different folders";
}

TEST(SystemInfoBehaviour, ProcessorsAndTicks) {
  EXPECT_GE(processorCount(), 1u);
  const uint32_t before = tickCount();
  // Sixty milliseconds is enough for at least one tick to pass even with a coarse system timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Unsigned difference: right across the wrap at 2^32 too.
  EXPECT_GE(static_cast<uint32_t>(tickCount() - before), 1u);
}

}  // namespace
}  // namespace tl::platform
