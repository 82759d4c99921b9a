/*
 * Tests the helper's command line and environment. The table cases check the exact text for each
 * falloc and drive-root combination. The volume test maps real temporary folders to drive letters,
 * so the file-system query runs end to end. The locale test checks both the unset and the set
 * LC_ALL shapes.
 */
#include "download/helper_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/system_info.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_drive.h"

namespace tl {
namespace {

// Each case gives the full expected line with the URL fixed to "U". A drive root shows the doubled
// backslash before the closing quote, and spaces and non-ASCII names pass through unchanged inside
// the quotes.
TEST(HelperCommandLine, FixedPiecesInOrder) {
  struct Case {
    const char* name;
    std::wstring destination;
    bool falloc;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {"folder on NTFS", L"D:\\Games\\pkg.zip", true,
       L"InstallerHelper.exe -d \"D:\\Games\" --file-allocation=falloc -x 5 -c -o \"pkg.zip.downloading\" \"U\""},
      {"folder without falloc", L"D:\\Games\\pkg.zip", false,
       L"InstallerHelper.exe -d \"D:\\Games\" -x 5 -c -o \"pkg.zip.downloading\" \"U\""},
      {"drive root doubles the backslash", L"D:\\pkg.zip", false,
       L"InstallerHelper.exe -d \"D:\\\\\" -x 5 -c -o \"pkg.zip.downloading\" \"U\""},
      {"drive root with falloc", L"C:\\pkg.zip", true,
       L"InstallerHelper.exe -d \"C:\\\\\" --file-allocation=falloc -x 5 -c -o \"pkg.zip.downloading\" \"U\""},
      {"spaces and non-ASCII", L"E:\\My Games\\\u6E38\u620F\\a b.zip", false,
       L"InstallerHelper.exe -d \"E:\\My Games\\\u6E38\u620F\" -x 5 -c -o \"a b.zip.downloading\" \"U\""},
  };
  for (const auto& c : cases) {
    // Names the failing case in the assertion message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildHelperCommandLine(c.destination, L"U", c.falloc), c.expected);
  }
}

// Covers case-insensitive matches and near misses: "NTFS " with a trailing space, the empty name
// and no answer at all must each give false.
TEST(HelperCommandLine, FallocOnlyForVolumesThatSupportIt) {
  struct Case {
    std::optional<std::wstring> fileSystem;
    bool falloc;
  };
  const std::vector<Case> cases = {
      {L"NTFS", true},  {L"ntfs", true},   {L"exFAT", true}, {L"EXFAT", true}, {L"REFS", true},
      {L"ReFS", true},  {L"FAT32", false}, {L"FAT", false},  {L"ext4", false}, {L"", false},
      {L"NTFS ", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileSystem ? std::string(c.fileSystem->begin(), c.fileSystem->end()) : "no answer");
    EXPECT_EQ(volumeSupportsFalloc(c.fileSystem), c.falloc);
  }
}

// The same drive is checked as a folder and as a root, and the root form must show the doubled
// backslash.
TEST(HelperCommandLine, AsksTheDestinationsVolume) {
  test::TempDir ntfs("ntfs"), fat("fat");
  const std::wstring url = L"https://127.0.0.1/p.zip";
#ifdef _WIN32
  // Windows reports its volumes' real file systems; whichever this one is, the command line must follow it.
  ASSERT_TRUE(test::mapDrive(L'N', ntfs.path()));
  const std::wstring falloc =
      volumeSupportsFalloc(platform::volumeFileSystemName(L"N:\\")) ? L"--file-allocation=falloc " : L"";
  EXPECT_EQ(helperCommandLineFor(L"N:\\Games\\pkg.zip", url),
            L"InstallerHelper.exe -d \"N:\\Games\" " + falloc + L"-x 5 -c -o \"pkg.zip.downloading\" "
            L"\"https://127.0.0.1/p.zip\"");
  EXPECT_EQ(helperCommandLineFor(L"N:\\pkg.zip", url),
            L"InstallerHelper.exe -d \"N:\\\\\" " + falloc + L"-x 5 -c -o \"pkg.zip.downloading\" "
            L"\"https://127.0.0.1/p.zip\"");
  EXPECT_TRUE(test::unmapDrive(L'N'));
#else
  // Off Windows, the mapping carries the file-system name that the query will report, so NTFS and
  // FAT32 give fixed expected lines.
  ASSERT_TRUE(platform::mapDrive(L'N', ntfs.path(), L"NTFS"));
  ASSERT_TRUE(platform::mapDrive(L'F', fat.path(), L"FAT32"));
  EXPECT_EQ(helperCommandLineFor(L"N:\\Games\\pkg.zip", url),
            L"InstallerHelper.exe -d \"N:\\Games\" --file-allocation=falloc -x 5 -c -o \"pkg.zip.downloading\" "
            L"\"https://127.0.0.1/p.zip\"");
  EXPECT_EQ(helperCommandLineFor(L"N:\\pkg.zip", url),
            L"InstallerHelper.exe -d \"N:\\\\\" --file-allocation=falloc -x 5 -c -o \"pkg.zip.downloading\" "
            L"\"https://127.0.0.1/p.zip\"");
  EXPECT_EQ(helperCommandLineFor(L"F:\\Games\\pkg.zip", url),
            L"InstallerHelper.exe -d \"F:\\Games\" -x 5 -c -o \"pkg.zip.downloading\" \"https://127.0.0.1/p.zip\"");
#endif
  // A drive that maps nowhere gives no file-system name.
  EXPECT_EQ(helperCommandLineFor(L"Q:\\pkg.zip", url),
            L"InstallerHelper.exe -d \"Q:\\\\\" -x 5 -c -o \"pkg.zip.downloading\" \"https://127.0.0.1/p.zip\"");
}

// Null and empty both mean unset, so only the two message entries come back.
TEST(HelperLocaleEnvironment, OnlyMessagesBecomeUntranslated) {
  EXPECT_EQ(helperLocaleEnvironment(nullptr), (std::vector<std::string>{"LC_MESSAGES=C", "LANGUAGE=C"}));
  EXPECT_EQ(helperLocaleEnvironment(""), (std::vector<std::string>{"LC_MESSAGES=C", "LANGUAGE=C"}));
  const std::vector<std::string> withAll = helperLocaleEnvironment("de_DE.UTF-8");
  // Two message entries, the emptied LC_ALL, then the eleven other categories.
  ASSERT_EQ(withAll.size(), 14u);
  EXPECT_EQ(withAll[0], "LC_MESSAGES=C");
  EXPECT_EQ(withAll[1], "LANGUAGE=C");
  EXPECT_EQ(withAll[2], "LC_ALL=");
  // Every category entry carries the given value, and none of them may override LC_MESSAGES again.
  for (std::size_t i = 3; i < withAll.size(); ++i) {
    EXPECT_TRUE(withAll[i].starts_with("LC_")) << withAll[i];
    EXPECT_TRUE(withAll[i].ends_with("=de_DE.UTF-8")) << withAll[i];
    EXPECT_FALSE(withAll[i].starts_with("LC_MESSAGES")) << withAll[i];
  }
}

}  // namespace
}  // namespace tl
