#include "uiengine/browser_launcher.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/browser_host.h"
#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/program_search.h"

namespace tl::ui {

std::string makeSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for the window secret");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

LaunchFolder::LaunchFolder(const std::string& sessionUrl, const std::string& secret) {
  folder_ = platform::createPrivateFolder("tessalune-ui-");
  redirect_ = folder_ / "open.html";
  // The form posts the secret in a request body: it never appears in a URL, a history entry or a log.
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tessalune</title></head><body>"
      "<form method=\"post\" action=\"" + sessionUrl + "\"><input type=\"hidden\" name=\"key\" value=\"" +
      secret + "\"></form><script>document.forms[0].submit();</script></body></html>\n";
  try {
    platform::writePrivateFile(redirect_, page);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

LaunchFolder::~LaunchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string LaunchFolder::address() const { return platform::fileUrl(redirect_); }

void LaunchFolder::forgetRedirect() {
  std::error_code ignored;
  std::filesystem::remove(redirect_, ignored);
}

std::optional<int> spawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const auto program = platform::findHostProgram(argv.front());
  if (!program) return std::nullopt;
  // The platform starts programs of the emulated machine: the host program goes by its Windows name. It hands
  // arguments that look like drive paths over as host paths; an argument of ours that would change on the way
  // (a URL with "=C:/" in it) is refused rather than passed on altered.
  std::vector<std::wstring> words{platform::toWindowsPath(*program)};
  for (auto it = argv.begin() + 1; it != argv.end(); ++it) {
    words.push_back(platform::fromUtf8(*it));
    if (platform::translateArgument(words.back()) != *it) return std::nullopt;
  }
  const auto pid = platform::launchDetached(words.front(), platform::joinCommandLine(words));
  if (!pid) return std::nullopt;
  return static_cast<int>(*pid);
}

namespace {

// A host path as UTF-8, whatever the host's own narrow encoding is.
std::string hostText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// One entry of a BROWSER-style list: words split at blanks, "%s" replaced by the address ("%%" is "%").
std::optional<std::vector<std::string>> userCommand(std::string_view entry, const std::string& address) {
  std::vector<std::string> words;
  bool placed = false;
  std::size_t pos = 0;
  while (pos < entry.size()) {
    const std::size_t start = entry.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(entry.find_first_of(" \t", start), entry.size());
    std::string word;
    for (std::size_t i = start; i < end; ++i) {
      if (entry[i] == '%' && i + 1 < end && entry[i + 1] == 's') {
        word += address;
        placed = true;
        ++i;
      } else if (entry[i] == '%' && i + 1 < end && entry[i + 1] == '%') {
        word += '%';
        ++i;
      } else {
        word += entry[i];
      }
    }
    words.push_back(std::move(word));
    pos = end;
  }
  if (words.empty() || !platform::findHostProgram(words.front())) return std::nullopt;
  if (!placed) words.push_back(address);
  return words;
}

}  // namespace

BrowserChoice chooseBrowser(const std::string& address, const std::filesystem::path& profile,
                            std::optional<std::pair<int, int>> size) {
  const char separator = platform::commandListSeparator();
  for (const char* variable : {"TESSALUNE_UI_BROWSER", "BROWSER"}) {
    if (!isSet(variable)) continue;
    const std::string_view list = std::getenv(variable);
    std::size_t pos = 0;
    for (;;) {
      const std::size_t colon = list.find(separator, pos);
      if (auto argv = userCommand(list.substr(pos, colon == std::string_view::npos ? colon : colon - pos), address))
        return {BrowserKind::Command, std::move(*argv)};
      if (colon == std::string_view::npos) break;
      pos = colon + 1;
    }
  }
  // Without a desktop no window can open; the address is for a browser elsewhere.
  if (!platform::desktopAvailable()) return {};
  for (const std::filesystem::path& found : platform::appModeBrowsers()) {
    std::vector<std::string> cmd{hostText(found), "--app=" + address, "--user-data-dir=" + hostText(profile),
                                 "--no-first-run", "--no-default-browser-check"};
    if (size) cmd.push_back("--window-size=" + std::to_string(size->first) + "," + std::to_string(size->second));
    return {BrowserKind::AppMode, std::move(cmd)};
  }
  if (platform::defaultBrowserAvailable()) return {BrowserKind::Default, {}};
  return {};
}

}  // namespace tl::ui
