// Custom games against the loopback map and image services: the lookup, the page calls and the game's shortcut.
#include <gtest/gtest.h>

#include "desktop/custom_game_fixture.h"
#include "desktop/desktop_test_support.h"
#include "desktop/shortcuts.h"
#include "desktop/startup_steps.h"
#include "platform/encoding.h"
#include "tests/support/child_process.h"
#include "tools/release/map_service.h"

namespace tl::desktop {
namespace {

using test::RecordingWindow;

// Names the suite; all setup is in CustomGameFixture.
class CustomGame : public CustomGameFixture {};

TEST_F(CustomGame, LookupFillsTheRecordFromTheService) {
  publish("StarMap", "42", "Star Map");
  // The upper-case _SETUP still yields the map name StarMap, as the search query below shows.
  setCommandLine({L"C:\\Downloads\\StarMap_SETUP.exe"});
  manager_->QueryCustomGame();
  EXPECT_EQ(manager_->customGameId, L"42");
  EXPECT_EQ(manager_->customGameName, L"Star Map");
  EXPECT_EQ(platform::toUtf8(manager_->customGameIconUrl), imageUrl("icon.png"));
  EXPECT_EQ(platform::toUtf8(manager_->customGameLogoUrl), imageUrl("logo.jpg"));
  const auto requests = server_->requestsFor(release::kMapSearchPath);
  ASSERT_EQ(requests.size(), 1u);
  // The lookup sends the file name without its _setup.exe suffix as fileName.
  EXPECT_EQ(requests[0].query, "fileName=StarMap");
}

TEST_F(CustomGame, NonAsciiNamesAndIdsTravelIntact) {
  publish("星图 v2", "地图42", "星图");
  setCommandLine({L"C:\\Downloads\\星图 v2_setup.exe"});
  manager_->QueryCustomGame();
  EXPECT_EQ(manager_->customGameId, L"地图42");
  EXPECT_EQ(manager_->customGameName, L"星图");
  // The map name is sent as percent-encoded UTF-8, with the space as %20.
  EXPECT_EQ(server_->requestsFor(release::kMapSearchPath).at(0).query, "fileName=%E6%98%9F%E5%9B%BE%20v2");
}

// Every failed lookup switches the mode off: the name is cleared and the id stays empty.
TEST_F(CustomGame, FailedLookupsSwitchTheModeOff) {
  // Each case arranges one faulty reply; the same lookup must then leave name and id empty and the
  // logo field as given.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::wstring logoAfter;  // what the lookup leaves in the logo field
  };
  const Case cases[] = {
      {"empty download name", [&] { publish("StarMap", "42", ""); }, L""},
      {"numeric id",
       [&] {
         // gamePlayId as a number rather than a string rejects the reply.
         publishRawReply("StarMap", R"({"data":{"gamePlayId":42,"downloadName":"Star","gameIcon":"","logo":"L"}})");
       },
       L""},
      {"missing member", [&] { publishRawReply("StarMap", R"({"data":{"gamePlayId":"42","downloadName":"Star"}})"); },
       L""},
      // The parser refuses text that is not UTF-8 as a whole, so nothing of the reply is taken.
      {"invalid UTF-8",
       [&] {
         publishRawReply("StarMap",
                         "{\"data\":{\"gamePlayId\":\"4\xff\",\"downloadName\":\"Star\",\"gameIcon\":\"\",\"logo\":\"L\"}}");
       },
       L""},
      {"malformed JSON", [&] { publishRawReply("StarMap", "{\"data\":"); }, L""},
      {"unknown map", [] {}, L""},
      {"no answer",
       [&] {
         release::Fault fault;
         fault.errorStatus = 503;
         server_->setFault(release::kMapSearchPath, fault);
       },
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the api folder deletes the previous case's reply, so the "unknown map" case has
    // none.
    std::filesystem::remove_all(root_.path() / "api");
    // Faults are cleared too, so only this case's fault applies.
    server_->clearFaults();
    c.arrange();
    setCommandLine({L"C:\\Downloads\\StarMap_setup.exe"});
    manager_->QueryCustomGame();
    EXPECT_EQ(manager_->customGameName, L"");
    EXPECT_EQ(manager_->customGameId, L"");
    EXPECT_EQ(manager_->customGameLogoUrl, c.logoAfter);
  }
}

TEST_F(CustomGame, NoLookupWithoutAMapNameOrWithoutAService) {
  // An empty argument list gives no map name, so no request is sent.
  setCommandLine({});
  manager_->QueryCustomGame();
  EXPECT_TRUE(server_->requests().empty());

  // "uat" has no map service: the request goes to the bare name and fails.
  publish("StarMap", "42", "Star Map");
  setCommandLine({L"uat", L"C:\\Downloads\\StarMap_setup.exe"});
  manager_->QueryCustomGame();
  EXPECT_EQ(manager_->customGameName, L"");
  EXPECT_EQ(manager_->customGameId, L"");
  // The request never reaches the loopback server, so its log stays empty.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CustomGame, PageGetsLanguageAndLogo) {
  struct Case {
    std::string name;
    std::vector<std::wstring> commandLine;
    bool withImages;
    std::wstring language;
    bool background;
  };
  const Case cases[] = {
      {"prod with logo", {L"C:\\Downloads\\StarMap_setup.exe"}, true, L"en", true},
      {"edu", {L"edu", L"C:\\Downloads\\StarMap_setup.exe"}, true, L"zh", true},
      {"no logo", {L"C:\\Downloads\\StarMap_setup.exe"}, false, L"en", false},
      {"no custom game", {}, true, L"en", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.path() / "api");
    publish("StarMap", "42", "Star Map", c.withImages);
    // A new manager for each case, so a lookup from the previous case cannot carry over.
    manager_ = std::make_unique<InstallMan>(
        buildEnvironmentTable(EndpointHosts::allOn("127.0.0.1:" + std::to_string(server_->port()))));
    setCommandLine(c.commandLine);
    RecordingWindow window;
    // setLang comes first: zh for the edu case and en for the others. setbgImage follows only when
    // a custom game has a logo.
    ApplyCustomGameToPage(window, *manager_);
    ASSERT_GE(window.pageCalls.size(), 1u);
    EXPECT_EQ(window.pageCalls[0].name, "setLang");
    EXPECT_EQ(window.pageCalls[0].arguments, std::vector<PageArgument>{PageArgument::symbol(c.language)});
    ASSERT_EQ(window.pageCalls.size(), c.background ? 2u : 1u);
    if (c.background) {
      EXPECT_EQ(window.pageCalls[1].name, "setbgImage");
      const std::wstring logo = platform::fromUtf8(imageUrl("logo.jpg"));
      EXPECT_EQ(window.pageCalls[1].arguments,
                (std::vector<PageArgument>{PageArgument::string(logo), PageArgument::string(L"Star Map")}));
    }
  }
}

TEST_F(CustomGame, PageWithoutTheFunctionsDoesNotStopStartUp) {
  publish("StarMap", "42", "Star Map");
  setCommandLine({L"C:\\Downloads\\StarMap_setup.exe"});
  RecordingWindow window;
  // The window throws on each page call, yet both calls are still recorded and start-up goes on.
  window.throwScriptErrors = true;
  EXPECT_NO_THROW(ApplyCustomGameToPage(window, *manager_));
  EXPECT_EQ(window.pageCalls.size(), 2u);
}

// The game's shortcut: its icon fetched and converted, its name, the launcher and the id, read back by tools.
TEST_F(CustomGame, ShortcutCarriesTheGameIconAndId) {
  struct Case {
    std::string mapName, id, name, linkFile;
    std::wstring idWide;
  };
  const Case cases[] = {
      {"StarMap", "42", "Star Map", "Star Map.lnk", L"42"},
      {"星图", "地图7", "星图: 归来", "星图 归来.lnk", L"地图7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkFile);
    // Each case publishes its own map to the same server and queries through the same manager.
    publish(c.mapName, c.id, c.name);
    setCommandLine({L"C:\\Downloads\\" + platform::fromUtf8(c.mapName) + L"_setup.exe"});
    manager_->QueryCustomGame();
    ASSERT_EQ(manager_->customGameId, c.idWide);
    // The shortcut is expected to target Launcher.exe in this folder, with --customgame=<id> as
    // its arguments.
    manager_->CreateCustomGameShortcut(L"C:\\Games\\Tessalune");

    const std::wstring icon = L"C:\\Games\\Tessalune\\temp\\ico\\" + c.idWide + L".ico";
    int status = 0;
    EXPECT_EQ(test::run("icotool -l " + test::shellQuote(tl::test::toolPath(test::hostPath(icon))), &status),
              "--icon --index=1 --width=24 --height=24 --bit-depth=32 --palette-size=0\n");
    // The colon in the second game's name does not appear in its link file name.
    const auto link = test::readLinkWithLnkinfo(test::hostPath(GetCommonDesktopFolder()) / test::utf8Name(c.linkFile));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->at("Local path"), "C:\\Games\\Tessalune\\Launcher.exe");
    EXPECT_EQ(link->at("Command line arguments"), "--customgame=" + c.id);
    EXPECT_EQ(link->at("Icon location"), platform::toUtf8(icon));
    // Each case's fetch carries the image request once.
    EXPECT_EQ(server_->requestsFor("/images/icon.png").back().query, "fop=imageView/0/w/99999/f/png");
  }
}

TEST_F(CustomGame, NoShortcutAndNoFetchWithoutAGame) {
  // An icon address with no id gives neither a shortcut nor a fetch.
  manager_->customGameIconUrl = platform::fromUtf8(imageUrl("icon.png"));
  manager_->CreateCustomGameShortcut(L"C:\\Games\\Tessalune");
  EXPECT_TRUE(test::desktopLinks().empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CustomGame, AnIconThatIsNoImageGivesAShortcutWithoutIcon) {
  manager_->customGameId = L"9";
  manager_->customGameName = L"Plain";
  // The logo bytes are no PNG, so conversion fails; the shortcut is still made, without an icon
  // location.
  manager_->customGameIconUrl = platform::fromUtf8(imageUrl("logo.jpg"));
  manager_->CreateCustomGameShortcut(L"C:\\Games\\Tessalune");
  const auto link = test::readLinkWithLnkinfo(test::hostPath(DesktopLinkPath(L"Plain")));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->count("Icon location"), 0u);
  EXPECT_EQ(link->at("Command line arguments"), "--customgame=9");
}

}  // namespace
}  // namespace tl::desktop
