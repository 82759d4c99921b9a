// A window shown in a browser that never brings its page up must not keep the installer running unseen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"
#include "uiengine/scoped_environment_for_tests.h"
#include "uiengine/window.h"

namespace tl::ui {
namespace {

using test::ScopedEnvironment;

// Each case names a "browser" command that exits at once without opening the page. With a 300 ms
// connect limit, the window has to close itself, run() has to return 0 and the destroyed handler
// has to run.
TEST(WindowStartup, ClosesWhenTheBrowserNeverBringsThePageUp) {
  struct Case {
    const char* name;
    std::string browser;
  };
#ifdef _WIN32
  // On Windows, "cmd /c exit 0" is a command that starts and ends at once.
  const char* shell = std::getenv("ComSpec");  // the system's cmd.exe
  ASSERT_NE(shell, nullptr);
  const std::vector<Case> cases = {
      {"a browser that starts nothing", std::string(shell) + " /c exit 0"},
  };
#else
  // The script gets owner permissions, including execute, so it can be started as a browser.
  test::TempDir dir;
  const auto exitsAtOnce = dir.path() / "exits-at-once.sh";
  test::writeFile(exitsAtOnce, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(exitsAtOnce, std::filesystem::perms::owner_all);
  const std::vector<Case> cases = {
      {"a browser that starts nothing", "/bin/true"},
      {"a browser script that exits", exitsAtOnce.string()},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment browser("TESSALUNE_UI_BROWSER", c.browser);
    WindowOptions options;
    options.headless = false;
    options.connectLimit = std::chrono::milliseconds(300);
    Window window(options);
    window.setLoadHandler([](LoadRequest& request) {
      const std::string page = "<html><body>page</body></html>";
      request.dataReady({page.begin(), page.end()});
      return LoadResult::Ok;
    });
    bool destroyed = false;
    window.setDestroyedHandler([&] { destroyed = true; });
    window.loadFile(u"this://app/index.htm");
    window.show();

    // run() goes to another thread so the wait can be bounded; on that thread it runs the window's
    // handlers.
    auto loop = std::async(std::launch::async, [&] { return window.run(); });
    // Generous: only a window that never closes fails here.
    if (loop.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Quitting with 99 makes a hung window fail the exit-code check as well.
      static_cast<void>(window.postQuit(99));  // refused only when it closed meanwhile
      ADD_FAILURE() << "the window stayed open";
    }
    // 0 means the window closed itself; a quit message would have returned its own code.
    EXPECT_EQ(loop.get(), 0);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(window.isClosed());
  }
}

// PATH points at an empty folder and the browser variables are empty, so there is no browser to
// start. The window must print the address and keep waiting for someone to open it.
TEST(WindowStartup, WithoutAnyBrowserPrintsTheAddressAndKeepsWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows always has a default browser: the shell opens addresses itself";
#endif
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "empty");
  const ScopedEnvironment path("PATH", (dir.path() / "empty").string());
  const ScopedEnvironment browser("TESSALUNE_UI_BROWSER", "");
  const ScopedEnvironment userBrowser("BROWSER", "");
  const ScopedEnvironment display("DISPLAY", ":0");
  WindowOptions options;
  options.headless = false;
  options.connectLimit = std::chrono::milliseconds(1);  // must not apply: nothing was started
  std::promise<std::string> printed;
  // std::promise::set_value throws if called twice, so the address may be printed only once.
  options.printAddress = [&](const std::string& address) { printed.set_value(address); };
  Window window(options);
  window.setLoadHandler([](LoadRequest& request) {
    const std::string page = "<html><body>page</body></html>";
    request.dataReady({page.begin(), page.end()});
    return LoadResult::Ok;
  });
  window.loadFile(u"this://app/index.htm");
  window.show();
  auto address = printed.get_future();
  // A zero wait only succeeds if show() printed the address before it returned.
  ASSERT_EQ(address.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(address.get(), window.address());
  // Anything that would close the window (the connect limit) is on the queue long before this quit.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // postQuit() returns true only while the window is still open.
  ASSERT_TRUE(window.postQuit(5));
  // Getting back 5 shows the quit message was reached and that nothing closed the window first.
  EXPECT_EQ(window.run(), 5);
  EXPECT_FALSE(window.isClosed());
}

}  // namespace
}  // namespace tl::ui
