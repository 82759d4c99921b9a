// The install manager's custom-game side: the map-service lookup and the game's desktop shortcut.
#include <curl/curl.h>

#include <memory>

#include "desktop/custom_game_icon.h"
#include "desktop/shortcuts.h"
#include "download/http_transfer.h"
#include "install/install_man.h"
#include "install/map_service_answer.h"
#include "platform/encoding.h"
#include "platform/winpath.h"

namespace tl {
namespace {

// Every byte but letters, digits and - . _ ~ as %XX (upper case), as libcurl escapes.
std::string escapeForQuery(const std::string& text) {
  std::unique_ptr<char, void (*)(void*)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace

void InstallMan::QueryCustomGame() {
  resolveEndpointUrl(true);
  if (customGameName.empty()) return;

  const EnvironmentEntry entry = findEnvironment(environmentName);
  std::string url = entry.mapSearchUrl + escapeForQuery(platform::toUtf8(customGameName));
  url = platform::toAnsi(platform::fromAnsi(url));
  const std::string body = HttpGetText(url);
  if (body.empty()) {
    customGameName.clear();
    return;
  }
  // The parser refuses text that is not UTF-8, so every member converts cleanly.
  const auto answer = parseMapServiceAnswer(body);
  if (!answer) {
    customGameName.clear();
    return;
  }
  customGameName = platform::fromUtf8(answer->downloadName);
  customGameLogoUrl = platform::fromUtf8(answer->logo);
  customGameIconUrl = platform::fromUtf8(answer->gameIcon);
  customGameId = platform::fromUtf8(answer->gamePlayId);
}

void InstallMan::CreateCustomGameShortcut(const std::wstring& folder) {
  if (customGameId.empty()) return;
  const std::wstring launcherPath = platform::winpath::join(folder, L"Launcher.exe");
  std::wstring iconPath;
  if (!customGameIconUrl.empty()) iconPath = desktop::PrepareCustomGameIcon(folder, customGameId, customGameIconUrl);
  desktop::WriteCustomGameShortcut(launcherPath, customGameName, customGameId, iconPath);
}

}  // namespace tl
