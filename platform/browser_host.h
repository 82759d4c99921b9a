#pragma once
// The host's browsers, as the UI engine needs them to show a page: whether there is a desktop to show a window
// on, the Chromium-family browsers installed that can open a page as an app window, and the user's default
// browser.
//
// Threads: any thread; the environment and the file system are read on every call.
#include <filesystem>
#include <string>
#include <vector>

namespace tl::platform {

// Separates the commands of a BROWSER-style list: ':' on Linux, ';' on Windows (where ':' belongs to a drive).
char commandListSeparator();

// Whether windows can be shown at all (Linux: DISPLAY or WAYLAND_DISPLAY is set; Windows: always).
[[nodiscard]] bool desktopAvailable();

// The installed Chromium-family browsers that take "--app=", best first, as host paths. Linux: chromium,
// Chrome, Edge, Brave and Vivaldi found on the PATH; Windows: Edge where its installer puts it.
std::vector<std::filesystem::path> appModeBrowsers();

// Whether the system has a way to open an address in the default browser (Linux: xdg-open on the PATH).
[[nodiscard]] bool defaultBrowserAvailable();
// Opens the address with the user's default browser, detached (Linux: xdg-open; Windows: the shell's "open"
// of the address). False when nothing could be started.
[[nodiscard]] bool openInDefaultBrowser(const std::string& address);

}  // namespace tl::platform
