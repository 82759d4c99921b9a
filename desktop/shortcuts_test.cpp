// Shortcuts on the emulated all-users desktop, read back by lnkinfo.
#include "desktop/shortcuts.h"

#include <gtest/gtest.h>

#include "desktop/desktop_test_support.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace tl::desktop {
namespace {

using test::desktopLinks;

// Each case starts and ends on an empty emulated desktop, so desktopLinks() lists only what that
// case wrote.
class Shortcuts : public testing::Test {
 protected:
  void SetUp() override { test::clearDesktop(); }
  void TearDown() override { test::clearDesktop(); }
};
using test::hostPath;
using test::readLinkWithLnkinfo;

// Fields read back by lnkinfo are narrow strings, so wide expectations go through platform::toUtf8
// before comparing.
std::string utf8(const std::wstring& text) { return platform::toUtf8(text); }

// Paths compared as Windows compares them: "C:\\users" (Wine) names the same folder as "C:\\Users".
std::string foldedPath(const std::wstring& path) {
  std::string folded = utf8(path);
  for (char& c : folded) {
    // Only ASCII A to Z are lowered; every byte of a multi-byte UTF-8 sequence is 0x80 or above
    // and passes unchanged, so non-Latin names still compare exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// With no trailing separator on the folder, DesktopLinkPath adds exactly one "\"; an empty name
// still yields a file, "\.lnk", rather than the folder itself.
TEST_F(Shortcuts, DesktopFolderIsTheEmulatedAllUsersDesktopWithoutTrailingSeparator) {
  EXPECT_EQ(foldedPath(GetCommonDesktopFolder()), foldedPath(L"C:\\Users\\Public\\Desktop"));
  EXPECT_EQ(foldedPath(DesktopLinkPath(L"Tessalune")), foldedPath(L"C:\\Users\\Public\\Desktop\\Tessalune.lnk"));
  EXPECT_EQ(foldedPath(DesktopLinkPath(L"")), foldedPath(L"C:\\Users\\Public\\Desktop\\.lnk"));
}

// Every field the system sets is read back exactly by an independent reader of the format.
TEST_F(Shortcuts, LnkinfoReadsBackTargetArgumentsAndIcon) {
  struct Case {
    std::wstring target, name, arguments, icon, description;
  };
  // The third case puts non-Latin text in every field, including the description, to check that
  // wide text survives the round trip through the file.
  const Case cases[] = {
      {L"C:\\Games\\Tessalune\\Launcher.exe", L"Tessalune", L"", L"", L""},
      {L"C:\\Games\\Tessalune\\Launcher.exe", L"Map", L"--customgame=42", L"C:\\Games\\Tessalune\\temp\\ico\\42.ico",
       L""},
      {L"C:\\游戏\\泰萨伦\\Launcher.exe", L"泰萨伦预览版", L"--customgame=地图7", L"C:\\游戏\\泰萨伦\\temp\\ico\\地图7.ico",
       L"说明"},
      {L"D:\\Apps\\game\\launcher.exe", L"Mirabo Editor", L"", L"", L""},  // another drive: no relative path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name));
    const std::wstring link = DesktopLinkPath(c.name);
    // An ASSERT ends the whole test at the first failing case; SCOPED_TRACE names that case in the
    // failure output.
    ASSERT_TRUE(CreateShellShortcut(c.target, link, c.description, c.arguments, c.icon));
    const auto fields = readLinkWithLnkinfo(hostPath(link));
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->at("Local path"), utf8(c.target));
    // An absent field maps to "<unset>", so an empty argument, icon or description must leave its
    // field out entirely rather than store an empty string.
    auto value = [&](const char* name) { return fields->count(name) ? fields->at(name) : std::string("<unset>"); };
    EXPECT_EQ(value("Command line arguments"), c.arguments.empty() ? "<unset>" : utf8(c.arguments));
    EXPECT_EQ(value("Icon location"), c.icon.empty() ? "<unset>" : utf8(c.icon));
    EXPECT_EQ(value("Description"), c.description.empty() ? "<unset>" : utf8(c.description));
    // No working directory is stored for any target.
    EXPECT_EQ(value("Working directory"), "<unset>");
#ifndef _WIN32
    // The system's shell decides by itself whether to store a relative path; the emulated one always does so
    // for a target on the link's own drive.
    if (c.target[0] == L'C') {
      // Worked example: "C:\Games\Tessalune\Launcher.exe" minus its first three characters is
      // "Games\Tessalune\Launcher.exe"; the link lies three folders below the root in
      // C:\Users\Public\Desktop, so three ".." steps lead back to the drive root.
      EXPECT_EQ(value("Relative path"), "..\\..\\..\\" + utf8(c.target.substr(3)));
    } else {
      EXPECT_EQ(value("Relative path"), "<unset>");
    }
#endif
  }
}

// Both guards fail before the disk is touched, so even the valid link path of "x" leaves no file
// behind.
TEST_F(Shortcuts, EmptyTargetOrLinkPathFailsWithoutWritingAnything) {
  EXPECT_FALSE(CreateShellShortcut(L"", DesktopLinkPath(L"x"), L"", L"", L""));
  EXPECT_FALSE(CreateShellShortcut(L"C:\\a.exe", L"", L"", L"", L""));
  EXPECT_TRUE(desktopLinks().empty());
}

TEST_F(Shortcuts, RefusedNamesAndMissingFoldersFailAsOnWindows) {
  // DesktopLinkPath does not clean names, so each character reaches the file system as it is; ":"
  // "*" "?" "\"" "<" ">" "|" are refused in a name, while "\" and "/" make "a" a folder that does
  // not exist.
  for (const std::wstring name : {L"a:b", L"a*b", L"a?b", L"a\"b", L"a<b", L"a>b", L"a|b", L"a\\b", L"a/b"}) {
    EXPECT_FALSE(CreateShellShortcut(L"C:\\a.exe", DesktopLinkPath(name), L"", L"", L"")) << utf8(name);
  }
  // A link into a folder that does not exist fails the same way.
  EXPECT_FALSE(CreateShellShortcut(L"C:\\a.exe", L"C:\\NoSuchFolder\\x.lnk", L"", L"", L""));
  EXPECT_TRUE(desktopLinks().empty());
}

TEST_F(Shortcuts, AnExistingLinkIsReplacedAndAnEmptyNameGivesDotLnk) {
  // The first link stores "--a"; the second call, with no arguments, rewrites the whole file, so
  // the old arguments must not survive.
  ASSERT_TRUE(CreateShellShortcut(L"C:\\old\\Launcher.exe", DesktopLinkPath(L""), L"", L"--a", L""));
  ASSERT_TRUE(CreateShellShortcut(L"C:\\new\\Launcher.exe", DesktopLinkPath(L""), L"", L"", L""));
  EXPECT_EQ(desktopLinks(), std::vector<std::string>{".lnk"});
  const auto fields = readLinkWithLnkinfo(hostPath(DesktopLinkPath(L"")));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->at("Local path"), "C:\\new\\Launcher.exe");
  EXPECT_EQ(fields->count("Command line arguments"), 0u);
}

// The custom-game shortcut falls back to a cleaned name, then to the id; each attempt carries the argument.
TEST_F(Shortcuts, CustomGameShortcutFallbackChain) {
  struct Case {
    std::wstring displayName, id;
    std::string expectedFile;
  };
  // Worked examples of the cleaning: "Map: Return?" loses ":" and "?" but keeps the space, giving
  // "Map Return"; a tab is not among the removed characters, so "Tab\tName" fails twice and the id
  // "106" names the link.
  const Case cases[] = {
      {L"Star Map", L"101", "Star Map.lnk"},
      {L"Map: Return?", L"102", "Map Return.lnk"},
      {L"星图<二>", L"地图103", "星图二.lnk"},
      {L"::", L"104", ".lnk"},            // nothing is left of the name once cleaned, as Windows would have it
      {L"Tab\tName", L"106", "106.lnk"},  // still refused after cleaning: the id names the link
      {L"a/b\\c|d", L"105", "abcd.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedFile);
    // Cleared per case, because the fixture clears only around the whole test and each case
    // expects exactly one link.
    test::clearDesktop();
    WriteCustomGameShortcut(L"C:\\Games\\T\\Launcher.exe", c.displayName, c.id, L"C:\\Games\\T\\temp\\ico\\x.ico");
    ASSERT_EQ(desktopLinks(), std::vector<std::string>{c.expectedFile});
    const auto fields = readLinkWithLnkinfo(hostPath(GetCommonDesktopFolder()) / test::utf8Name(c.expectedFile));
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->at("Local path"), "C:\\Games\\T\\Launcher.exe");
    // Whichever name finally works, the argument is "--customgame=" followed by the id, including
    // a non-Latin id such as "地图103".
    EXPECT_EQ(fields->at("Command line arguments"), "--customgame=" + utf8(c.id));
    EXPECT_EQ(fields->at("Icon location"), "C:\\Games\\T\\temp\\ico\\x.ico");
  }
}

// An empty icon path leaves the icon field out while the argument is still stored.
TEST_F(Shortcuts, CustomGameShortcutWithoutIconStoresNone) {
  WriteCustomGameShortcut(L"C:\\Games\\T\\Launcher.exe", L"Plain", L"7", L"");
  const auto fields = readLinkWithLnkinfo(hostPath(DesktopLinkPath(L"Plain")));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->count("Icon location"), 0u);
  EXPECT_EQ(fields->at("Command line arguments"), "--customgame=7");
}

TEST_F(Shortcuts, CloseInstallerWritesTheLauncherLinkOnlyWhenAsked) {
  // Not asked: still true, and nothing is written.
  EXPECT_TRUE(closeInstaller(false, L"Tessalune", L"C:\\Games\\Tessalune"));
  EXPECT_TRUE(desktopLinks().empty());
  // This time the folder ends in a separator, which the join must not double.
  EXPECT_TRUE(closeInstaller(true, L"Tessalune", L"C:\\Games\\Tessalune\\"));
  const auto fields = readLinkWithLnkinfo(hostPath(DesktopLinkPath(L"Tessalune")));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->at("Local path"), "C:\\Games\\Tessalune\\Launcher.exe");  // one separator, file not needed
  EXPECT_EQ(fields->count("Command line arguments"), 0u);
  // The launcher link carries neither arguments nor an icon.
  EXPECT_EQ(fields->count("Icon location"), 0u);
}

}  // namespace
}  // namespace tl::desktop
