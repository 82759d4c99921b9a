/*
 * Checks the publisher end to end with real sample packages in temporary folders. The JSON
 * documents are compared with md5sum, file sizes and unzip output, and each named environment's
 * endpoint paths are checked. Bad requests must throw the right exception type. The published
 * folder is then served by a local ReleaseServer over TLS and fetched back, and custom-game
 * replies are checked both through that server and through the command-line binary. The fixture
 * builds fresh folders and sample packages for each test.
 */
#include "tools/release/publisher.h"

#include <gtest/gtest.h>

#include "tools/release/map_service.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"
#include "tools/release/sample_packages.h"
#include "tools/release/test_fetch.h"

namespace tl::release {
namespace {

namespace fs = std::filesystem;

// Output of a shell command, for checks by tools others wrote.
std::string run(const std::string& command) { return tl::test::runCommand(command).output; }

// md5sum prints the 32 hex digits first and then the file name, so the first 32 characters are the
// digest, in the lower case the publisher writes.
std::string md5sumOf(const fs::path& file) { return run("md5sum " + tl::test::shellQuoted(file.string())).substr(0, 32); }

class PublisherTest : public testing::Test {
 protected:
  PublishRequest request(const std::string& environment) {
    PublishRequest r;
    r.environment = environment;
    // The trailing slash must not survive into the URLs: the expected platform URL below has a
    // single slash before the file name.
    r.baseUrl = "https://cdn.tessalune.example/packages/";
    r.setupProgram = samples_.setupProgram;
    r.gameArchive = samples_.gameArchive;
    r.outputDir = out_.path();
    return r;
  }

  // Members are built in declaration order, so the input folder exists before makeSamplePackages
  // writes into it.
  tl::test::TempDir work_{"publish-in"};
  tl::test::TempDir out_{"publish-out"};
  SamplePackages samples_ = makeSamplePackages(work_.path());
};

TEST_F(PublisherTest, WritesBothDocumentsWithDigestAndSizeOfTheRealFiles) {
  const PublishResult result = publishRelease(request("prod"));
  EXPECT_EQ(result.manifestFile, out_ / "pl/platform_latest_installer_prod.txt");
  EXPECT_EQ(result.patchListFile, out_ / "pl/up1_patchlist_prod");

  const auto manifest = nlohmann::json::parse(tl::test::readFile(result.manifestFile));
  ASSERT_TRUE(manifest.is_object());
  // Exactly four keys, so the manifest carries no field this test does not check.
  EXPECT_EQ(manifest.size(), 4u);
  EXPECT_EQ(manifest.at("version"), "1.0.0");
  EXPECT_EQ(manifest.at("platform"), "https://cdn.tessalune.example/packages/TessaluneSetup.exe");
  EXPECT_EQ(manifest.at("md5"), md5sumOf(samples_.setupProgram));
  // The size must be a JSON unsigned integer, not text.
  EXPECT_TRUE(manifest.at("size").is_number_unsigned());
  EXPECT_EQ(manifest.at("size"), fs::file_size(samples_.setupProgram));

  const auto patchList = nlohmann::json::parse(tl::test::readFile(result.patchListFile));
  // Three keys, because declareGameSize defaults to true.
  EXPECT_EQ(patchList.size(), 3u);
  EXPECT_EQ(patchList.at("game_url"), "https://cdn.tessalune.example/packages/tessalune_game.zip");
  EXPECT_EQ(patchList.at("md5"), md5sumOf(samples_.gameArchive));
  EXPECT_EQ(patchList.at("size"), fs::file_size(samples_.gameArchive));

  // The packages sit at the base URL's path, byte for byte; the archive is a zip others can read.
  EXPECT_EQ(tl::test::readFile(out_ / "packages/tessalune_game.zip"), tl::test::readFile(samples_.gameArchive));
  EXPECT_EQ(tl::test::readFile(out_ / "packages/TessaluneSetup.exe"), tl::test::readFile(samples_.setupProgram));
  // The listing must name a file from the sample archive, so the placed archive is a zip that
  // unzip can read.
  EXPECT_NE(run("unzip -l " + tl::test::shellQuoted((out_ / "packages/tessalune_game.zip").string())).find("mirabo/data/levels/level1.dat"),
            std::string::npos);
}

TEST_F(PublisherTest, UsesTheEnvironmentsEndpointPaths) {
  struct Case {
    const char *environment, *manifest, *patchList;
  };
  // The table, not the name, decides the paths: "tluneuat" shares the uat patch list, and "map"
  // uses a manifest named "match" and a patch list with no suffix.
  const std::vector<Case> cases = {
      {"uat", "/pl/platform_latest_installer_uat.txt", "/pl/up1_patchlist_uat"},
      {"tluneuat", "/pl/platform_latest_installer_tluneuat.txt", "/pl/up1_patchlist_uat"},
      {"map", "/pl/platform_latest_installer_match.txt", "/pl/up1_patchlist"},
      {"prodna", "/pl/platform_latest_installer_upna_prod.txt", "/pl/up1_patchlist_prodna"},
      {"prodnauat", "/pl/platform_latest_installer_upna_uat.txt", "/pl/up1_patchlist_uatna"},
      {"edu", "/pl/platform_latest_installer_edu.txt", "/pl/up1_patchlist_edu"},
  };
  // Every case publishes into the same output folder, and each checks only its own two files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    const PublishResult result = publishRelease(request(c.environment));
    EXPECT_EQ(result.manifestPath, c.manifest);
    EXPECT_EQ(result.patchListPath, c.patchList);
    EXPECT_TRUE(fs::is_regular_file(out_.path() / fs::path(c.manifest).relative_path()));
    EXPECT_TRUE(fs::is_regular_file(out_.path() / fs::path(c.patchList).relative_path()));
  }
}

TEST_F(PublisherTest, CanLeaveTheOptionalGameSizeOut) {
  PublishRequest r = request("prod");
  r.declareGameSize = false;
  const auto patchList = nlohmann::json::parse(tl::test::readFile(publishRelease(r).patchListFile));
  EXPECT_FALSE(patchList.contains("size"));
}

TEST_F(PublisherTest, RefusesWhatTheInstallerCouldNotUse) {
  // The spaced file exists, so the request fails at the name check rather than at the missing-file
  // check that runs first.
  tl::test::writeFile(work_ / "my game.zip", "x");
  struct Case {
    const char* name;
    void (*change)(PublishRequest&, const fs::path& work);
  };
  const std::vector<Case> cases = {
      {"unknown environment", [](PublishRequest& r, const fs::path&) { r.environment = "Prod"; }},
      {"not a URL", [](PublishRequest& r, const fs::path&) { r.baseUrl = "cdn.example/packages"; }},
      {"path leaves the site", [](PublishRequest& r, const fs::path&) { r.baseUrl = "https://h/../x"; }},
      {"name with a space", [](PublishRequest& r, const fs::path& w) { r.gameArchive = w / "my game.zip"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishRequest r = request("prod");
    c.change(r, work_.path());
    EXPECT_THROW(publishRelease(r), std::invalid_argument);
  }
  // A missing package is a file error (std::runtime_error), unlike the request errors above
  // (std::invalid_argument).
  PublishRequest missing = request("prod");
  missing.setupProgram = work_ / "absent.exe";
  EXPECT_THROW(publishRelease(missing), std::runtime_error);
}

TEST_F(PublisherTest, PublishedFolderServesTheRelease) {
  PublishRequest r = request("prod");
  // The server's root is the output folder and the base URL points at the server, so the published
  // URLs are ones it answers.
  ReleaseServer server({.root = out_.path()});
  r.baseUrl = server.url("/packages");
  const PublishResult result = publishRelease(r);
  // The query after the manifest path must not change which file the server sends.
  const auto manifest =
      nlohmann::json::parse(test::fetch({server.url(result.manifestPath + "?42"), server.caFile()}).body);
  // Follows the manifest's own platform URL rather than building one.
  const test::FetchResult setup = test::fetch({manifest.at("platform").get<std::string>(), server.caFile()});
  ASSERT_EQ(setup.code, CURLE_OK);
  EXPECT_EQ(setup.body, tl::test::readFile(samples_.setupProgram));
}

// The map service answers the installer's search query from the published reply; the image service serves the
// images at the reply's addresses, whatever processing query the installer adds.
TEST_F(PublisherTest, CustomGamesAreAnsweredByTheMapAndImageServices) {
  tl::test::writeFile(work_ / "icon.png", "\x89PNG icon");
  tl::test::writeFile(work_ / "logo.jpg", "logo");
  ReleaseServer server({.root = out_.path()});
  PublishRequest r = request("prod");
  r.baseUrl = server.url("/packages");
  // Fields in declaration order: map file name, game play id, download name, icon, logo.
  r.customGames.push_back({"StarMap", "42", "Star Map", work_ / "icon.png", work_ / "logo.jpg"});
  // A non-ASCII name and id, with no images.
  r.customGames.push_back({"星图 v2", "地图7", "星图", {}, {}});
  publishRelease(r);

  // The map search is answered by the file name in the query, and the reply's images sit below
  // baseUrl + "/images".
  const auto reply = nlohmann::json::parse(
      test::fetch({server.url(std::string(kMapSearchPath) + "?fileName=StarMap"), server.caFile()}).body);
  EXPECT_EQ(reply.at("/data/gamePlayId"_json_pointer), "42");
  EXPECT_EQ(reply.at("/data/downloadName"_json_pointer), "Star Map");
  EXPECT_EQ(reply.at("/data/logo"_json_pointer), server.url("/packages/images/logo.jpg"));
  const std::string icon = reply.at("/data/gameIcon"_json_pointer);
  EXPECT_EQ(icon, server.url("/packages/images/icon.png"));
  // A processing query after the icon URL must still give the stored bytes.
  EXPECT_EQ(test::fetch({icon + "?fop=imageView/0/w/99999/f/png", server.caFile()}).body, "\x89PNG icon");

  // A name that needs encoding, and one the service does not know.
  const auto chinese = nlohmann::json::parse(
      test::fetch({server.url(std::string(kMapSearchPath) + "?fileName=%E6%98%9F%E5%9B%BE%20v2"), server.caFile()})
          .body);
  // The percent-encoded query decodes to the UTF-8 name the reply was published under.
  EXPECT_EQ(chinese.at("/data/gamePlayId"_json_pointer), "地图7");
  // No icon was given, so the field is an empty string, not absent.
  EXPECT_EQ(chinese.at("/data/gameIcon"_json_pointer), "");
  const test::FetchResult unknown =
      test::fetch({server.url(std::string(kMapSearchPath) + "?fileName=Nothing"), server.caFile()});
  // An unknown name still gets a 200 answer, with null data instead of a 404.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(nlohmann::json::parse(unknown.body).at("data").is_null());
  // Names that look like paths stay inside the reply folder.
  EXPECT_EQ(mapReplyPath(".."), std::string(kMapSearchPath) + "/...json");
  // Slashes in the name are percent-encoded, so it stays one file name.
  EXPECT_EQ(mapReplyPath("a/../b"), std::string(kMapSearchPath) + "/a%2F..%2Fb.json");
}

TEST_F(PublisherTest, CommandLineAddsCustomGames) {
  tl::test::writeFile(work_ / "icon.png", "icon");
  // The --game-id, --game-name and --game-icon options after --custom-game describe that game.
  const tl::test::CommandResult published = tl::test::runProgram(
      {TL_PUBLISH_BINARY, "--env", "prod", "--base-url", "https://cdn.example/p", "--out", out_.path().string(),
       "--setup", samples_.setupProgram.string(), "--game", samples_.gameArchive.string(), "--custom-game", "StarMap",
       "--game-id", "42", "--game-name", "Star Map", "--game-icon", (work_ / "icon.png").string()});
  ASSERT_EQ(published.status, 0) << published.output;
  const auto reply = nlohmann::json::parse(
      tl::test::readFile(out_.path() / fs::path(mapReplyPath("StarMap")).relative_path()));
  // The icon URL is the base URL + "/images/" + file name.
  EXPECT_EQ(reply.at("/data/gameIcon"_json_pointer), "https://cdn.example/p/images/icon.png");
  EXPECT_EQ(reply.at("/data/downloadName"_json_pointer), "Star Map");
  // No --game-logo was given, so the logo is empty.
  EXPECT_EQ(reply.at("/data/logo"_json_pointer), "");
  // The image folder follows the base URL's path "/p" below the output folder.
  EXPECT_TRUE(fs::is_regular_file(out_ / "p/images/icon.png"));
  // A game option with no --custom-game before it must be refused with a message saying so.
  EXPECT_NE(tl::test::runProgram({TL_PUBLISH_BINARY, "--game-id", "1"}).output.find("belongs after --custom-game"),
            std::string::npos);
}

}  // namespace
}  // namespace tl::release
