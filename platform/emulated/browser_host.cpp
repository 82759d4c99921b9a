/*
 * Finds and starts host browsers for the emulated machine. A desktop is taken to be present when a
 * display variable is set, browsers are looked up by name with findHostProgram, and an address is
 * opened by starting xdg-open detached. Because the process layer works with Windows paths,
 * xdg-open's host path is turned into a Windows path and the command line is joined by the shell
 * rules.
 */
#include "platform/browser_host.h"

#include <cstdlib>

#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/process.h"
#include "platform/program_search.h"

namespace tl::platform {
namespace {

// A variable set to an empty string counts as unset.
bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

char commandListSeparator() { return ':'; }

bool desktopAvailable() { return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"); }

std::vector<std::filesystem::path> appModeBrowsers() {
  // The names are searched in this order, which is the order returned. A browser installed under
  // two of these names is listed once for each name.
  static const char* const kNames[] = {
      "chromium",       "chromium-browser",      "google-chrome", "google-chrome-stable",
      "microsoft-edge", "microsoft-edge-stable", "brave-browser", "brave",
      "vivaldi",        "vivaldi-stable"};
  std::vector<std::filesystem::path> found;
  for (const char* name : kNames)
    if (auto program = findHostProgram(name)) found.push_back(std::move(*program));
  return found;
}

bool defaultBrowserAvailable() { return findHostProgram("xdg-open").has_value(); }

bool openInDefaultBrowser(const std::string& address) {
  const auto opener = findHostProgram("xdg-open");
  if (!opener) return false;
  // An address that the process layer would rewrite as a drive path is not passed on altered.
  const std::wstring argument = fromUtf8(address);
  if (translateArgument(argument) != address) return false;
  // Argument 0 is xdg-open's own Windows path. Success means launchDetached returned a value.
  return launchDetached(toWindowsPath(*opener), joinCommandLine({toWindowsPath(*opener), argument})).has_value();
}

}  // namespace tl::platform
