/*
 * Sets up each custom-game test. After the base launcher setup it starts a loopback release server
 * rooted in root_ and trusts its CA file. It then builds an InstallMan whose endpoints all point
 * at that server and writes a 24x24 RGBA PNG icon and a logo file into images_. TearDown resets
 * the global state this fixture touches: the extra CA bundle, the domestic switch and the process
 * arguments. publish and publishRawReply write map-service replies beneath root_.
 */
#include "desktop/custom_game_fixture.h"

#include <png.h>

#include <cwctype>

#include "config/domain_rewrite.h"
#include "desktop/desktop_test_support.h"
#include "download/http_trust.h"
#include "platform/command_line.h"
#include "platform/encoding.h"
#include "tools/release/map_service.h"

namespace tl::desktop {

void CustomGameFixture::SetUp() {
  LauncherFixture::SetUp();
  // Each test starts with the global domestic switch off, whatever an earlier test left.
  setDomesticSwitch(false);
  server_ = std::make_unique<release::ReleaseServer>(release::ReleaseServerOptions{root_.path()});
  // Lets fetches accept the loopback server's certificate; TearDown clears it again.
  setExtraCaBundle(server_->caFile().string());
  manager_ = std::make_unique<InstallMan>(
      buildEnvironmentTable(EndpointHosts::allOn("127.0.0.1:" + std::to_string(server_->port()))));

  test::PngPicture icon;
  icon.width = 24;
  icon.height = 24;
  icon.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (uint32_t y = 0; y < 24; ++y) {
    std::vector<uint8_t> row;
    // Each pixel is four bytes R, G, B, A, with red growing with x and green with y; pixel (2,3)
    // is 20, 30, 50, 255.
    for (uint32_t x = 0; x < 24; ++x) row.insert(row.end(), {uint8_t(x * 10), uint8_t(y * 10), 50, 255});
    icon.rows.push_back(row);
  }
  tl::test::writeFile(images_ / "icon.png", test::encodePng(icon));
  // The logo's bytes are no image, which one test relies on to get an icon that fails conversion.
  tl::test::writeFile(images_ / "logo.jpg", "logo bytes");
}

void CustomGameFixture::TearDown() {
  setExtraCaBundle("");
  setDomesticSwitch(false);
  // Clearing the arguments leaves only the installer's own path for the next test.
  setCommandLine({});
  LauncherFixture::TearDown();
}

void CustomGameFixture::setCommandLine(const std::vector<std::wstring>& arguments) {
  // The first argument is always this installer path, so an empty list still gives one argument.
  std::vector<std::string> utf8 = {"C:\\Downloads\\TessaluneSetup.exe"};
  for (const std::wstring& argument : arguments) {
    std::wstring lower = argument;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    // The match ignores case, so StarMap_SETUP.exe counts too; a two-byte "MZ" file is written
    // where that path lands on the host.
    if (lower.find(L"_setup.exe") != std::wstring::npos) {
      const auto host = test::hostPath(argument);
      std::filesystem::create_directories(host.parent_path());
      tl::test::writeFile(host, "MZ");
    }
    utf8.push_back(platform::toUtf8(argument));
  }
  // These pointers are valid only while utf8 lives.
  std::vector<const char*> argv;
  for (const std::string& argument : utf8) argv.push_back(argument.c_str());
  platform::setProcessArguments(static_cast<int>(argv.size()), argv.data());
}

void CustomGameFixture::publish(const std::string& mapFileName, const std::string& id, const std::string& name,
                                bool withImages) {
  release::CustomGamePublish game;
  game.mapFileName = mapFileName;
  game.gamePlayId = id;
  game.downloadName = name;
  if (withImages) {
    game.icon = images_ / "icon.png";
    game.logo = images_ / "logo.jpg";
  }
  // Image addresses in the reply are built from the server's /images URL.
  release::publishCustomGame(game, server_->url("/images"), root_.path());
}

void CustomGameFixture::publishRawReply(const std::string& mapFileName, const std::string& body) {
  // relative_path strips the root of the reply path so it lands beneath root_; an absolute
  // right-hand path would otherwise replace root_ entirely.
  tl::test::writeFile(root_.path() / std::filesystem::path(release::mapReplyPath(mapFileName)).relative_path(), body);
}

}  // namespace tl::desktop
