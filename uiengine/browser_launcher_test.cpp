// Starting the user's browser: what reaches the started program, and what must not.
#include "uiengine/browser_launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace tl::ui {
namespace {

// The program runs detached: wait (generously; never asserted as a speed) for the file it writes last.
bool waitForFile(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(BrowserLauncher, StartsTheProgramWithItsArgumentsAndNoneOfOurDescriptors) {
  test::TempDir dir("launch");
  // A descriptor opened without close-on-exec, as a library might leave one (a socket, a log file).
  const int leaky = ::open((dir / "secret.log").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaky, 0);
  const auto report = dir / "report.txt";
  const auto program = dir / "browser.sh";
  test::writeFile(program, "#!/bin/sh\n"
                           "{ if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo inherited; else echo closed; fi\n"
                           "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + report.string() + ".part'\n"
                           "mv '" + report.string() + ".part' '" + report.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  const std::vector<std::string> argv{program.string(), "--app=file:///run/a b/open.html", "", "say \"hi\"",
                                      "back\\\\\"slash\\", "--user-data-dir=/tmp/profile"};
  const bool started = spawnDetached(argv);
  ::close(leaky);
  ASSERT_TRUE(started);
  ASSERT_TRUE(waitForFile(report));
  EXPECT_EQ(test::readFile(report), "closed\n"
                                    "[--app=file:///run/a b/open.html]\n"
                                    "[]\n"
                                    "[say \"hi\"]\n"
                                    "[back\\\\\"slash\\]\n"
                                    "[--user-data-dir=/tmp/profile]\n");
}

TEST(BrowserLauncher, RefusesWhatItCannotStartAsAsked) {
  test::TempDir dir("launch");
  const struct {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"no program", {}},
      {"a program nowhere on the PATH", {"tessalune-no-such-browser", "https://example.com/"}},
      {"a program path that does not exist", {(dir / "missing").string()}},
      {"an argument that would arrive as a host path", {"true", "https://example.com/?folder=C:/Games"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(spawnDetached(c.argv));
  }
}

}  // namespace
}  // namespace tl::ui
