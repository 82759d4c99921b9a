// Start at log-on, the installed-state lookup and the launcher start, with a recording launcher.
#include "desktop/platform_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/desktop_test_support.h"
#include "desktop/launcher_fixture.h"
#include "desktop/shortcuts.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace tl::desktop {
namespace {

using test::RecordingWindow;

// Pins the exact text of both command forms. The quoted form always has a space after the path;
// the Run value is quoted only when an id follows.
TEST(LauncherCommand, QuotedPathOneSpaceThenArguments) {
  EXPECT_EQ(LauncherArguments(L""), L"");
  EXPECT_EQ(LauncherArguments(L"42"), L"--customgame=42");
  EXPECT_EQ(LauncherCommandLine(L"C:\\T\\Launcher.exe", L""), L"\"C:\\T\\Launcher.exe\" ");
  EXPECT_EQ(LauncherCommandLine(L"C:\\T\\Launcher.exe", L"--customgame=42"),
            L"\"C:\\T\\Launcher.exe\" --customgame=42");
  EXPECT_EQ(AutostartCommand(L"C:\\T\\Launcher.exe", L""), L"C:\\T\\Launcher.exe");
  EXPECT_EQ(AutostartCommand(L"C:\\T\\Launcher.exe", L"42"), L"\"C:\\T\\Launcher.exe\" --customgame=42");
}

// The "uat" flags fall through to the default name; only "tluneuat" selects the third name.
TEST(LauncherCommand, ProductNamesFollowTheBuildFlags) {
  EXPECT_EQ(InstalledProductName(buildFlagsFor("edu")), L"Mirabo Platform Edu");
  EXPECT_EQ(InstalledProductName(buildFlagsFor("prod")), L"Tessalune");
  EXPECT_EQ(InstalledProductName(buildFlagsFor("tluneuat")), L"Tessalune预览版");
  EXPECT_EQ(InstalledProductName(buildFlagsFor("uat")), L"Mirabo Platform");
  EXPECT_EQ(InstalledProductName(), L"Tessalune");  // this build is "prod"
}

TEST_F(LauncherFixture, LauncherReceivesItsCommandLineExactly) {
  struct Case {
    std::wstring id;
    std::string commandLine;
    std::vector<std::string> arguments;
  };
  // The non-ASCII id checks that the text reaches the recorded command line and arguments
  // unchanged after the UTF-16 path.
  const Case cases[] = {
      {L"", "\"C:\\Games\\Tessalune\\Launcher.exe\" ", {}},  // the space after the quote stays
      {L"42", "\"C:\\Games\\Tessalune\\Launcher.exe\" --customgame=42", {"--customgame=42"}},
      {L"地图42", "\"C:\\Games\\Tessalune\\Launcher.exe\" --customgame=地图42", {"--customgame=地图42"}},
  };
  // One installation serves all cases. Each case's record is consumed before the next launch
  // writes its own.
  installLauncher(L"C:\\Games\\Tessalune\\Launcher.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    // Standard output is captured around a single launch, so each case sees exactly one status
    // line.
    testing::internal::CaptureStdout();
    const ProcessInformation info =
        LaunchPlatformProcess(L"C:\\Games\\Tessalune\\Launcher.exe", LauncherArguments(c.id));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[          ] Successfully launched child process\n");
    // A successful start must give a nonzero id, since zero means failure.
    EXPECT_NE(info.processId, 0u);
    const auto record = waitForLaunch();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->at("commandLine"), c.commandLine);
    EXPECT_EQ(record->at("arguments"), nlohmann::json(c.arguments));
  }
}

// Nothing is installed at this path, so the start fails with the file absent. The line reports 2
// and every field stays zero.
TEST_F(LauncherFixture, MissingLauncherReportsTheFailure) {
  testing::internal::CaptureStdout();
  const ProcessInformation info = LaunchPlatformProcess(L"C:\\Nowhere\\Launcher.exe", L"");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess failed (2).\n");
  EXPECT_EQ(info.processId, 0u);
  EXPECT_EQ(info.process, 0u);
}

TEST(InstalledState, UninstallStringGivesTheInstalledFolder) {
  struct Case {
    std::string name;
    std::optional<std::wstring> uninstallString;
    bool installed;
    std::wstring folder;
  };
  // Each case traces the folder rule. The leading-quote case cuts at the last backslash and keeps
  // the quote. "2047 units" is 3 + 2044 units and is accepted with folder "C:". One unit more is
  // refused.
  const Case cases[] = {
      {"no entry", std::nullopt, false, L"C:\\previous"},
      {"full path", L"C:\\Games\\Tessalune\\uninst.exe", true, L"C:\\Games\\Tessalune"},
      {"no backslash", L"uninst.exe", true, L"uninst.exe"},
      {"forward slashes only", L"C:/Games/T/uninst.exe", true, L"C:/Games/T/uninst.exe"},
      {"leading quote", L"\"C:\\Games\\Tessalune\\uninst.exe\" /S", true, L"\"C:\\Games\\Tessalune"},
      {"empty", L"", false, L"C:\\previous"},
      {"backslash first", L"\\uninst.exe", false, L"C:\\previous"},
      {"2047 units", L"C:\\" + std::wstring(2044, L'a'), true, L"C:"},
      {"2048 units", L"C:\\" + std::wstring(2045, L'a'), false, L"C:\\previous"},
  };
  const std::wstring key = std::wstring(kUninstallKeyPrefix) + L"Tessalune";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is deleted before every case, so a case without a value really has no entry; the
    // result is ignored because the key may already be missing.
    static_cast<void>(platform::registry::deleteKey(key));  // absent before the first case
    if (c.uninstallString) {
      ASSERT_TRUE(platform::registry::createKey(key));
      ASSERT_TRUE(platform::registry::setString(key, L"UninstallString", *c.uninstallString));
    }
    RecordingWindow window;
    // The preset folder shows that a false answer leaves the window untouched.
    window.folder = L"C:\\previous";
    EXPECT_EQ(isInstalled(window, L"Tessalune"), c.installed);
    EXPECT_EQ(window.folder, c.folder);
  }
}

// Three finish-page clicks run in one test. Each launch's record is consumed with waitForLaunch
// before the next click, so every check reads its own launch.
TEST_F(LauncherFixture, FinishPageSetsAutostartWritesShortcutAndStarts) {
  installLauncher(L"C:\\Games\\Tessalune\\Launcher.exe");
  RecordingWindow window;
  window.folder = L"C:\\Games\\Tessalune";

  EXPECT_TRUE(lanuchPlatform(window, L"", true, true, L"Tessalune"));
  // Without an id the Run value is the bare path, matching AutostartCommand.
  EXPECT_EQ(platform::registry::queryString(kRunKey, L"Tessalune"), L"C:\\Games\\Tessalune\\Launcher.exe");
  auto link = test::readLinkWithLnkinfo(test::hostPath(DesktopLinkPath(L"Tessalune")));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->at("Local path"), "C:\\Games\\Tessalune\\Launcher.exe");
  // The desktop shortcut has no arguments field at all.
  EXPECT_EQ(link->count("Command line arguments"), 0u);
  auto record = waitForLaunch();
  ASSERT_TRUE(record.has_value());
  // The trailing space of the empty-argument command line reaches the launcher.
  EXPECT_EQ(record->at("commandLine"), "\"C:\\Games\\Tessalune\\Launcher.exe\" ");

  // With a custom game the command is quoted and carries the id; the launcher gets the id too.
  EXPECT_TRUE(lanuchPlatform(window, L"地图7", true, false, L"Tessalune"));
  // The same quoted command is both stored and started, so log-on starts exactly what ran here.
  EXPECT_EQ(platform::registry::queryString(kRunKey, L"Tessalune"),
            L"\"C:\\Games\\Tessalune\\Launcher.exe\" --customgame=地图7");
  record = waitForLaunch();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->at("arguments"), nlohmann::json({"--customgame=地图7"}));

  // Autostart off deletes the value, and deleting a missing value is no error.
  EXPECT_TRUE(lanuchPlatform(window, L"", false, false, L"Tessalune"));
  // Autostart off removes the value that the earlier clicks stored under the same name.
  EXPECT_EQ(platform::registry::queryString(kRunKey, L"Tessalune"), std::nullopt);
  ASSERT_TRUE(waitForLaunch().has_value());
  // The second removal finds no value, yet still answers true and starts the launcher.
  EXPECT_TRUE(lanuchPlatform(window, L"", false, false, L"Tessalune"));
  ASSERT_TRUE(waitForLaunch().has_value());
}

// Only the fallback launcher exists, so the fallback path is used for the Run value, the shortcut
// and the start.
TEST_F(LauncherFixture, WithoutLauncherExeTheGameLauncherIsStartedAndLinked) {
  installLauncher(L"C:\\Games\\Tessalune\\game\\launcher.exe");
  RecordingWindow window;
  window.folder = L"C:\\Games\\Tessalune";
  EXPECT_TRUE(lanuchPlatform(window, L"5", true, true, L""));
  // An empty name: the value is "Mirabo Editor" and the link is ".lnk".
  EXPECT_EQ(platform::registry::queryString(kRunKey, L"Mirabo Editor"),
            L"\"C:\\Games\\Tessalune\\game\\launcher.exe\" --customgame=5");
  const auto link = test::readLinkWithLnkinfo(test::hostPath(DesktopLinkPath(L"")));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->at("Local path"), "C:\\Games\\Tessalune\\game\\launcher.exe");
  const auto record = waitForLaunch();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->at("commandLine"), "\"C:\\Games\\Tessalune\\game\\launcher.exe\" --customgame=5");

  // With Launcher.exe present and no name the value is "Mirabo Platform".
  installLauncher(L"C:\\Games\\Tessalune\\Launcher.exe");
  // Once Launcher.exe exists it takes precedence, and the empty name now selects the other default
  // value name.
  EXPECT_TRUE(lanuchPlatform(window, L"", true, false, L""));
  EXPECT_EQ(platform::registry::queryString(kRunKey, L"Mirabo Platform"), L"C:\\Games\\Tessalune\\Launcher.exe");
  ASSERT_TRUE(waitForLaunch().has_value());
}

}  // namespace
}  // namespace tl::desktop
