// Start-up without a browser: one instance per session, the working folder, the start-up steps in order and
// the loop's result as AppMain's.
#include "app/app_main.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_test_support.h"
#include "app/main_wnd.h"
#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/winpath.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "uiengine/page_archive_writer.h"

namespace tl {
namespace {

class RecordingDesktop : public DesktopActions {
 public:
  void ApplyCustomGameToPage(CMainWnd& window) override {
    steps.push_back("ApplyCustomGameToPage");
    window.CallPageFunction("setLang", {ui::Value::symbol(u"en")});
  }
  void CheckExistingInstallation(CMainWnd& window) override {
    steps.push_back("CheckExistingInstallation");
    DesktopActions::CheckExistingInstallation(window);  // not installed: shows the window
  }
  std::vector<std::string> steps;
};

TEST(AppMain, StartsOnceBesideTheExecutableAndReturnsTheLoopsResult) {
  const auto savedFolder = std::filesystem::current_path();
  setenv("TESSALUNE_UI_HEADLESS", "1", 1);
  const auto tools = platform::toHostPath(L"C:\\Tools");
  ASSERT_TRUE(tools);
  std::filesystem::create_directories(*tools);
  // Started as C:\Tools\TessaluneSetup.exe from another working folder.
  const std::string program = (*tools / "TessaluneSetup.exe").string();
  const char* argv[] = {program.c_str(), "prod"};
  platform::setProcessArguments(2, argv);
  // Windows takes the arguments from the process's own command line: there the folder is the test program's.
  const std::wstring exeFolder = platform::winpath::parentFolder(platform::processArguments().at(0));
#ifndef _WIN32
  EXPECT_EQ(exeFolder, L"C:\\Tools");
#endif
  test::TempDir elsewhere("elsewhere");
  std::filesystem::current_path(elsewhere.path());
  const auto archive = ui::writePageArchive({{"index.htm", {'<', 'p', '>'}}});
  test::RecordingInstall install;
  RecordingDesktop desktop;

  bool looped = false;
  const int result = AppMain(
      [&](CMainWnd& window) {
        looped = true;
        EXPECT_EQ(platform::currentFolder(), exeFolder);
        EXPECT_NE(window.windowHandle(), 0u);
        ui::LoadRequest page(u"this://app/index.htm");
        EXPECT_EQ(window.LoadData(page), ui::LoadResult::Ok);
        // A second instance while this one runs: 0 at once, its loop never runs.
        bool secondLooped = false;
        EXPECT_EQ(AppMain([&](CMainWnd&) { return secondLooped = true, 5; }, archive, install, desktop), 0);
        EXPECT_FALSE(secondLooped);
        return 7;
      },
      archive, install, desktop);

  EXPECT_TRUE(looped);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(desktop.steps, (std::vector<std::string>{"ApplyCustomGameToPage", "CheckExistingInstallation"}));
  unsetenv("TESSALUNE_UI_HEADLESS");
  std::filesystem::current_path(savedFolder);
}

}  // namespace
}  // namespace tl
