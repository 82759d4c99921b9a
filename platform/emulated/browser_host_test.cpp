// The host's browsers and the private folder on Linux: what xdg-open receives, which Chromium-family browser
// wins, and who may read the redirect file.
#include "platform/browser_host.h"
#include "platform/private_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// Replaces PATH with the given folder alone for the object's lifetime, so the code under test
// finds only the programs a test installs there. The destructor restores the earlier value, or
// unsets PATH if it was unset.
class ScopedPath {
 public:
  explicit ScopedPath(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  // Empty when PATH was unset at construction, which tells the destructor to unset it rather than
  // restore it.
  std::optional<std::string> old_;
};

void installProgram(const std::filesystem::path& file, const std::string& script) {
  test::writeFile(file, script);
  // owner_all gives the script execute permission; without it the file would sit on PATH but could
  // not be run.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

TEST(BrowserHost, TheDefaultBrowserIsXdgOpenGivenTheAddressAlone) {
  test::TempDir dir("xdg");
  const auto report = dir / "report.txt";
  // The fake xdg-open writes each argument in brackets to a side file and then renames it into
  // place, so the report appears whole. One bracketed line shows the address arrived as a single,
  // unaltered argument.
  installProgram(dir / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                                       report.string() + ".part'\n/bin/mv '" + report.string() + ".part' '" +
                                       report.string() + "'\n");
  const ScopedPath path(dir.path());
  ASSERT_TRUE(defaultBrowserAvailable());
  ASSERT_TRUE(openInDefaultBrowser("https://example.com/a b?x=1&y=\"2\""));
  // Detached: wait (generously, never as a speed) for what it writes last.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test::readFile(report), "[https://example.com/a b?x=1&y=\"2\"]\n");

  // With xdg-open gone from the only PATH folder, both the availability check and the open report
  // failure.
  std::filesystem::remove(dir / "xdg-open");
  EXPECT_FALSE(defaultBrowserAvailable());
  EXPECT_FALSE(openInDefaultBrowser("https://example.com/"));
  // An address the process layer would rewrite as a host path is refused, not passed on altered.
  installProgram(dir / "xdg-open", "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(openInDefaultBrowser("https://example.com/?folder=C:/Games"));
}

TEST(BrowserHost, AppModeBrowsersInOrderOfPreference) {
  test::TempDir dir("browsers");
  for (const char* name : {"vivaldi", "firefox", "chromium", "google-chrome"})
    installProgram(dir / name, "#!/bin/sh\nexit 0\n");
  // This file lacks execute permission, so brave is left out. firefox is runnable but is not in
  // the expected list, and the order follows preference rather than the order of installation.
  test::writeFile(dir / "brave", "not runnable\n");
  const ScopedPath path(dir.path());
  const std::vector<std::filesystem::path> expected{dir / "chromium", dir / "google-chrome", dir / "vivaldi"};
  EXPECT_EQ(appModeBrowsers(), expected);
}

TEST(PrivateFolder, OnlyTheUserMayEnterAndAFileIsNeverReplaced) {
  const auto folder = createPrivateFolder("tessalune-test-");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // Only the permission bits are compared: 0700 for the folder, and 0600 for the file below.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto file = folder / "open.html";
  writePrivateFile(file, "<p>secret</p>");
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::readFile(file), "<p>secret</p>");
  // A second write to an existing name throws and leaves the first content unchanged.
  EXPECT_THROW(writePrivateFile(file, "other"), std::system_error);
  EXPECT_EQ(test::readFile(file), "<p>secret</p>");
  EXPECT_EQ(fileUrl(file), "file://" + file.string());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tl::platform
