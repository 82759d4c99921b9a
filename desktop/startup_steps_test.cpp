// The start-up check: hand-over to an installed platform, or the installer window.
#include "desktop/startup_steps.h"

#include <gtest/gtest.h>

#include "desktop/custom_game_fixture.h"
#include "desktop/desktop_test_support.h"
#include "desktop/platform_launch.h"
#include "desktop/shortcuts.h"
#include "platform/registry.h"

namespace tl::desktop {
namespace {

using test::RecordingWindow;

class ExistingInstallation : public CustomGameFixture {
 protected:
  void registerProduct(const std::wstring& uninstallString) {
    const std::wstring key = std::wstring(kUninstallKeyPrefix) + L"Tessalune";  // this build is "prod"
    // An ASSERT failing inside this helper returns only from the helper, and the test then goes
    // on.
    ASSERT_TRUE(platform::registry::createKey(key));
    ASSERT_TRUE(platform::registry::setString(key, L"UninstallString", uninstallString));
  }
};

// Without the uninstall entry the check stops before reading the folder, starting anything or
// calling the page.
TEST_F(ExistingInstallation, NotInstalledShowsTheInstaller) {
  RecordingWindow window;
  CheckExistingInstallation(window, *manager_);
  EXPECT_EQ(window.shown, 1);
  EXPECT_TRUE(window.quitCodes.empty());
  EXPECT_TRUE(window.pageCalls.empty());
}

TEST_F(ExistingInstallation, InstalledPlatformIsStartedAndTheInstallerEnds) {
  installLauncher(L"C:\\Games\\Tessalune\\Launcher.exe");
  registerProduct(L"C:\\Games\\Tessalune\\uninst.exe");
  RecordingWindow window;
  CheckExistingInstallation(window, *manager_);

  EXPECT_EQ(window.shown, 0);
  // The folder taken from the uninstall string is handed to the window before the launcher is
  // started from it.
  EXPECT_EQ(window.folder, L"C:\\Games\\Tessalune");
  ASSERT_EQ(window.pageCalls.size(), 1u);
  EXPECT_EQ(window.pageCalls[0].name, "showNoticeMessage");
  EXPECT_TRUE(window.pageCalls[0].arguments.empty());
  EXPECT_EQ(window.quitCodes, std::vector<int>{0});
  const auto record = waitForLaunch();
  ASSERT_TRUE(record.has_value());
  // The launcher path is quoted and followed by a space; without a custom game the argument part
  // after it is empty.
  EXPECT_EQ(record->at("commandLine"), "\"C:\\Games\\Tessalune\\Launcher.exe\" ");
  EXPECT_EQ(test::desktopLinks(), std::vector<std::string>{"Tessalune.lnk"});
  const auto link = test::readLinkWithLnkinfo(test::hostPath(DesktopLinkPath(L"Tessalune")));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->at("Local path"), "C:\\Games\\Tessalune\\Launcher.exe");
}

TEST_F(ExistingInstallation, CustomGameRidesAlongAndGetsItsShortcut) {
  publish("StarMap", "42", "Star Map");
  setCommandLine({L"C:\\Downloads\\StarMap_setup.exe"});
  // The game is looked up before the check, so the manager already holds id "42" and the name
  // "Star Map" that the check's launch and shortcut use.
  manager_->QueryCustomGame();
  installLauncher(L"C:\\Games\\Tessalune\\Launcher.exe");
  registerProduct(L"C:\\Games\\Tessalune\\uninst.exe");
  RecordingWindow window;
  CheckExistingInstallation(window, *manager_);

  EXPECT_EQ(window.quitCodes, std::vector<int>{0});
  const auto record = waitForLaunch();
  ASSERT_TRUE(record.has_value());
  // The custom game's id rides along on the launcher's command line.
  EXPECT_EQ(record->at("commandLine"), "\"C:\\Games\\Tessalune\\Launcher.exe\" --customgame=42");
  // Before any further command-line parse the game's shortcut carries the service's name.
  EXPECT_EQ(test::desktopLinks(), (std::vector<std::string>{"Star Map.lnk", "Tessalune.lnk"}));
  const auto link = test::readLinkWithLnkinfo(test::hostPath(DesktopLinkPath(L"Star Map")));
  ASSERT_TRUE(link.has_value());
  // The game's icon lies under the installed folder's temp\ico and is named after the id.
  EXPECT_EQ(link->at("Icon location"), "C:\\Games\\Tessalune\\temp\\ico\\42.ico");
}

TEST_F(ExistingInstallation, LauncherThatDoesNotStartShowsTheInstaller) {
  // A quoted uninstall string keeps its quote, so the launcher path names nothing.
  installLauncher(L"C:\\Games\\Tessalune\\Launcher.exe");
  // The quote is kept when the folder is taken, so Launcher.exe is looked for under a path that
  // does not exist.
  registerProduct(L"\"C:\\Games\\Tessalune\\uninst.exe\"");
  RecordingWindow window;
  testing::internal::CaptureStdout();
  CheckExistingInstallation(window, *manager_);
  // The launch failure is written to standard output, captured here.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess failed (2).\n");
  EXPECT_EQ(window.shown, 1);
  EXPECT_TRUE(window.quitCodes.empty());
  EXPECT_TRUE(window.pageCalls.empty());
  // No shortcut at all: both shortcuts are written only after the launcher has started.
  EXPECT_TRUE(test::desktopLinks().empty());
}

TEST_F(ExistingInstallation, ScriptErrorsAndIconFolderErrorsStillEndTheInstaller) {
  installLauncher(L"C:\\Games\\Tessalune\\Launcher.exe");
  registerProduct(L"C:\\Games\\Tessalune\\uninst.exe");
  // A file where the icon's folder should be: preparing the icon fails with a file-system error.
  tl::test::writeFile(test::hostPath(L"C:\\Games\\Tessalune\\temp"), "x");
  // The game is set straight on the manager, skipping the lookup; its icon address points at the
  // fixture's loopback server, so preparing the icon reaches the blocked temp folder.
  manager_->customGameId = L"42";
  manager_->customGameName = L"Star Map";
  manager_->customGameIconUrl = std::wstring(L"https://127.0.0.1:") + std::to_wstring(server_->port()) + L"/images/icon.png";
  RecordingWindow window;
  // Every page call now throws, and showNoticeMessage's error must be swallowed.
  window.throwScriptErrors = true;
  CheckExistingInstallation(window, *manager_);
  EXPECT_EQ(window.quitCodes, std::vector<int>{0});
  EXPECT_EQ(window.shown, 0);
  // Only the product's link exists: the game shortcut's failure is contained, and the installer
  // still quits with 0.
  EXPECT_EQ(test::desktopLinks(), std::vector<std::string>{"Tessalune.lnk"});
  ASSERT_TRUE(waitForLaunch().has_value());
}

}  // namespace
}  // namespace tl::desktop
