#pragma once
// Getting the page in front of the user without the per-run secret ever reaching a command line or a log:
// the browser is pointed at a private redirect file that posts the secret to the window's server.
//
// Threads: any thread. One LaunchFolder's members may run on different threads, but not at the same time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tl::ui {

// A fresh secret of 256 random bits, as hex.
std::string makeSecret();

// A folder of mode 0700 holding the redirect file (mode 0600), removed with everything in it on destruction.
class LaunchFolder {
 public:
  LaunchFolder(const std::string& sessionUrl, const std::string& secret);
  ~LaunchFolder();
  LaunchFolder(const LaunchFolder&) = delete;
  LaunchFolder& operator=(const LaunchFolder&) = delete;

  // The file: URL to open; it holds no secret itself.
  std::string address() const;
  const std::filesystem::path& folder() const { return folder_; }
  // The secret has done its work once a page holds the session cookie.
  void forgetRedirect();

 private:
  std::filesystem::path folder_;
  std::filesystem::path redirect_;
};

// Starts a host program (a name on the PATH or a host path) detached from this process, with none of our
// descriptors and its output discarded; its process id, or nothing when it could not be started or an argument
// would not reach it unchanged (the platform turns drive-path-like arguments into host paths).
[[nodiscard]] std::optional<int> spawnDetached(const std::vector<std::string>& argv);

enum class BrowserKind {
  Command,  // the user's own command (TESSALUNE_UI_BROWSER or BROWSER)
  AppMode,  // a Chromium-family browser in an app window with a private profile
  Default,  // the desktop's default browser in an ordinary window (platform::openInDefaultBrowser; no argv)
  None,     // nothing to open the page with: the address is printed instead
};

struct BrowserChoice {
  BrowserKind kind = BrowserKind::None;
  std::vector<std::string> argv;
};

// How the page at `address` gets in front of the user, in order: TESSALUNE_UI_BROWSER, else BROWSER (each a
// list of commands separated by platform::commandListSeparator(); "%s" stands for the address, which is
// appended otherwise; the first whose program is on the PATH); else, on a desktop, the first installed
// Chromium-family browser (platform::appModeBrowsers) in app mode with `profile` as its private profile and the
// page's size; else the default browser; else none.
BrowserChoice chooseBrowser(const std::string& address, const std::filesystem::path& profile,
                            std::optional<std::pair<int, int>> size);

}  // namespace tl::ui
