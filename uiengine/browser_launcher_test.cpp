// Starting the user's browser: what reaches the started program, and what must not.
#include "uiengine/browser_launcher.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/support/temp_dir.h"
#include "uiengine/scoped_environment_for_tests.h"

namespace tl::ui {
namespace {

#ifndef _WIN32
// The program runs detached: wait (generously; never asserted as a speed) for the file it writes last.
bool waitForFile(const std::filesystem::path& path) {
  // Polls every 20 ms until the file appears or 60 seconds pass; false means it never came.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The script reports whether descriptor `leaky` is open in itself, then each argument in brackets,
// so any change to an argument on its way shows in the report.
TEST(BrowserLauncher, StartsTheProgramWithItsArgumentsAndNoneOfOurDescriptors) {
  test::TempDir dir("launch");
  // A descriptor opened without close-on-exec, as a library might leave one (a socket, a log file).
  const int leaky = ::open((dir / "secret.log").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaky, 0);
  const auto report = dir / "report.txt";
  const auto program = dir / "browser.sh";
  // The report goes to a ".part" file and is renamed, so waitForFile sees it only when complete;
  // /proc/$$/fd/N exists only if the started shell holds descriptor number N.
  test::writeFile(program, "#!/bin/sh\n"
                           "{ if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo inherited; else echo closed; fi\n"
                           "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + report.string() + ".part'\n"
                           "mv '" + report.string() + ".part' '" + report.string() + "'\n");
  // Sets exactly owner read, write and execute, enough for the script to be started.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  // The arguments probe quoting: a space inside a word, an empty word, embedded double quotes, and
  // backslashes before a quote and at the end, each of which must arrive as one unchanged word.
  const std::vector<std::string> argv{program.string(), "--app=file:///run/a b/open.html", "", "say \"hi\"",
                                      "back\\\\\"slash\\", "--user-data-dir=/tmp/profile"};
  // Closed before any assertion can return, so the descriptor never outlives a failed test; the
  // child has already been started by then.
  const bool started = spawnDetached(argv).has_value();
  ::close(leaky);
  ASSERT_TRUE(started);
  ASSERT_TRUE(waitForFile(report));
  // "closed" comes first: the descriptor opened without close-on-exec did not reach the program.
  EXPECT_EQ(test::readFile(report), "closed\n"
                                    "[--app=file:///run/a b/open.html]\n"
                                    "[]\n"
                                    "[say \"hi\"]\n"
                                    "[back\\\\\"slash\\]\n"
                                    "[--user-data-dir=/tmp/profile]\n");
}

#endif

// Each case must give nothing: an empty argv, a bare name not on PATH, a path to nothing and, off
// Windows, a URL whose "=C:/" the platform would turn into a host path.
TEST(BrowserLauncher, RefusesWhatItCannotStartAsAsked) {
  test::TempDir dir("launch");
  const struct {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"no program", {}},
      {"a program nowhere on the PATH", {"tessalune-no-such-browser", "https://example.com/"}},
      {"a program path that does not exist", {(dir / "missing").string()}},
#ifndef _WIN32
      {"an argument that would arrive as a host path", {"true", "https://example.com/?folder=C:/Games"}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(spawnDetached(c.argv));
  }
}

}  // namespace
}  // namespace tl::ui

namespace tl::ui {
namespace {

using ScopedVariable = test::ScopedEnvironment;

#ifndef _WIN32
// Each case installs fake programs into a folder that becomes the whole PATH, sets the four
// variables, and checks the kind and argv that chooseBrowser returns.
TEST(BrowserChoice, FollowsTheUsersCommandThenChromiumFamilyThenTheDefaultBrowserThenNothing) {
  test::TempDir dir("choice");
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  // Rebuilds bin from nothing so the previous case's programs are gone.
  const auto install = [&](const std::vector<std::string>& names) {
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    for (const auto& name : names) {
      test::writeFile(bin / name, "#!/bin/sh\nexit 0\n");
      std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
  };
  const std::string address = "file:///run/tl/open.html";
  const std::filesystem::path profile = "/run/tl/profile";
  // The argv expected in app mode: the found program's path, the fixed flags, and the 963 by 551
  // size that each call passes.
  const auto appMode = [&](const std::string& name) {
    return std::vector<std::string>{(bin / name).string(), "--app=" + address, "--user-data-dir=/run/tl/profile",
                                    "--no-first-run", "--no-default-browser-check", "--window-size=963,551"};
  };
  using V = std::optional<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> onPath;
    V uiBrowser, browser, display, wayland;
    BrowserKind kind;
    std::vector<std::string> argv;
  };
  const std::string firefox = (bin / "firefox").string();
  // Cases with two names fix a preference: chromium before google-chrome, before microsoft-edge,
  // before brave-browser, before vivaldi. "only xdg-open" shows firefox is never used in app mode.
  // A user's bare name stays bare with the address appended, "nosuch %s" is skipped because nosuch
  // is not on PATH, and "--x=100%%" becomes "--x=100%".
  const std::vector<Case> cases = {
      {"chromium", {"chromium", "google-chrome", "xdg-open"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("chromium")},
      {"chromium-browser", {"chromium-browser"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("chromium-browser")},
      {"Chrome", {"google-chrome", "microsoft-edge"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("google-chrome")},
      {"Chrome stable", {"google-chrome-stable"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("google-chrome-stable")},
      {"Edge", {"microsoft-edge", "brave-browser"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("microsoft-edge")},
      {"Edge stable", {"microsoft-edge-stable"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("microsoft-edge-stable")},
      {"Brave", {"brave-browser", "vivaldi"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("brave-browser")},
      {"Brave, short name", {"brave"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("brave")},
      {"Vivaldi", {"vivaldi", "xdg-open"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("vivaldi")},
      {"Vivaldi stable", {"vivaldi-stable"}, {}, {}, ":0", {}, BrowserKind::AppMode, appMode("vivaldi-stable")},
      {"on Wayland", {"chromium"}, {}, {}, {}, "wayland-0", BrowserKind::AppMode, appMode("chromium")},
      {"only xdg-open: the default browser in an ordinary window", {"xdg-open", "firefox"}, {}, {}, ":0", {},
       BrowserKind::Default, {}},
      {"nothing at all", {}, {}, {}, ":0", {}, BrowserKind::None, {}},
      {"no desktop: no window can open", {"chromium", "xdg-open"}, {}, {}, {}, {}, BrowserKind::None, {}},
      {"TESSALUNE_UI_BROWSER comes first", {"chromium", "firefox"}, "firefox", "chromium", ":0", {},
       BrowserKind::Command, {"firefox", address}},
      {"BROWSER next, without a desktop too", {"chromium", "firefox"}, {}, "firefox", {}, {}, BrowserKind::Command,
       {"firefox", address}},
      {"BROWSER as a list with %s: the first command that is there", {"firefox"}, {}, "nosuch %s:firefox --new-window %s",
       ":0", {}, BrowserKind::Command, {"firefox", "--new-window", address}},
      {"a host path with %%", {"firefox"}, {}, firefox + " --x=100%%", ":0", {}, BrowserKind::Command,
       {firefox, "--x=100%", address}},
      {"a user's command that is nowhere: the search goes on", {"chromium"}, "nosuch-browser", "", ":0", {},
       BrowserKind::AppMode, appMode("chromium")},
  };
  // In the last case TESSALUNE_UI_BROWSER names a missing program and BROWSER is empty, which
  // isSet treats as unset, so the search reaches app mode.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.onPath);
    // PATH is bin alone, so only the programs this case installed can be found.
    const ScopedVariable path("PATH", bin.string());
    const ScopedVariable ui("TESSALUNE_UI_BROWSER", c.uiBrowser);
    const ScopedVariable browser("BROWSER", c.browser);
    const ScopedVariable display("DISPLAY", c.display);
    const ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
    const BrowserChoice choice = chooseBrowser(address, profile, std::make_pair(963, 551));
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.argv, c.argv);
  }
}
#else

// The same order on Windows, with Edge found under the folders named by four environment variables
// rather than on PATH.
TEST(BrowserChoice, FollowsTheUsersCommandThenEdgeInAppModeThenTheDefaultBrowser) {
  test::TempDir dir("choice");
  const auto edge = [&](const char* root) {
    return dir / root / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  };
  const auto utf8 = [](const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  };
  // The address holds a drive path and an escaped space, and the profile a space and non-ASCII
  // letters, so the expected argv checks that host paths arrive unchanged as UTF-8 text.
  const std::string address = "file:///C:/Users/A%20B/Temp/tessalune-ui-1/open.html";
  const std::filesystem::path profile = dir / "profile 文件";
  const auto appMode = [&](const char* root) {
    return std::vector<std::string>{utf8(edge(root)), "--app=" + address, "--user-data-dir=" + utf8(profile),
                                    "--no-first-run", "--no-default-browser-check", "--window-size=963,551"};
  };
  std::filesystem::create_directories(dir / "bin");
  // firefox.exe only has to exist, as an empty file, for the cases that name it by path.
  const std::string firefox = utf8(dir / "bin" / "firefox.exe");
  test::writeFile(dir / "bin" / "firefox.exe", "");
  using V = std::optional<std::string>;
  struct Case {
    const char* name;
    std::vector<const char*> edgeUnder;  // of "x86", "pf", "w6432", "local"
    V uiBrowser, browser;
    BrowserKind kind;
    std::vector<std::string> argv;
  };
  // "Edge twice" fixes that the copy under ProgramFiles(x86) wins over the one under LOCALAPPDATA;
  // with ';' between entries, firefox's drive path keeps its ':' inside one entry.
  const std::vector<Case> cases = {
      {"Edge for all users", {"x86"}, {}, {}, BrowserKind::AppMode, appMode("x86")},
      {"Edge in the 64-bit Program Files", {"w6432"}, {}, {}, BrowserKind::AppMode, appMode("w6432")},
      {"Edge for this user alone", {"local"}, {}, {}, BrowserKind::AppMode, appMode("local")},
      {"Edge twice: the one for all users", {"local", "x86"}, {}, {}, BrowserKind::AppMode, appMode("x86")},
      {"no Edge: the default browser", {}, {}, {}, BrowserKind::Default, {}},
      {"TESSALUNE_UI_BROWSER first, a ';' list with drive paths", {"x86"}, "nosuch.exe %s;" + firefox + " --new-window %s",
       "other.exe", BrowserKind::Command, {firefox, "--new-window", address}},
      {"BROWSER next", {"x86"}, {}, firefox, BrowserKind::Command, {firefox, address}},
  };
  const std::pair<const char*, const char*> roots[] = {
      {"x86", "ProgramFiles(x86)"}, {"pf", "ProgramFiles"}, {"w6432", "ProgramW6432"}, {"local", "LOCALAPPDATA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    for (const auto& [root, variable] : roots) {
      // Each root is emptied and recreated so no Edge from an earlier case remains, and each
      // variable points at its own folder under dir.
      std::filesystem::remove_all(dir / root);
      std::filesystem::create_directories(dir / root);
      variables.push_back(std::make_unique<ScopedVariable>(variable, utf8(dir / root)));
    }
    for (const char* root : c.edgeUnder) {
      std::filesystem::create_directories(edge(root).parent_path());
      test::writeFile(edge(root), "");
    }
    const ScopedVariable ui("TESSALUNE_UI_BROWSER", c.uiBrowser);
    const ScopedVariable browser("BROWSER", c.browser);
    const BrowserChoice choice = chooseBrowser(address, profile, std::make_pair(963, 551));
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.argv, c.argv);
  }
}

#endif

}  // namespace
}  // namespace tl::ui
