// The install manager's configuration step against a loopback release server.
#include "install/install_man.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/domain_rewrite.h"
#include "download/http_trust.h"
#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"

namespace tl {
namespace {

using release::Fault;
using release::ReleaseServer;
using release::ReleaseServerOptions;

// Prepends a fixed setup-program path as argv[0], so callers pass only the real arguments; an
// empty list leaves just that path, which the endpoint tests treat as no arguments (prod).
void setArguments(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "C:\\Downloads\\TessaluneSetup.exe");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  platform::setProcessArguments(static_cast<int>(argv.size()), argv.data());
}

// Builds a platform manifest with a fixed version and md5; only the setup URL and the declared
// size vary, and the size is written as a JSON number.
std::string manifestText(const std::string& platformUrl, uint64_t size) {
  return R"({"version":"2.1.0","platform":")" + platformUrl + R"(","md5":"0123456789abcdef0123456789abcdef","size":)" +
         std::to_string(size) + "}";
}

// When size is empty the "size" key is left out entirely, which makes the manager ask the server
// for the archive's length.
std::string patchListText(const std::string& gameUrl, std::optional<uint64_t> size) {
  std::string text = R"({"game_url":")" + gameUrl + R"(","md5":"fedcba9876543210fedcba9876543210")";
  if (size) text += R"(,"size":)" + std::to_string(*size);
  return text + "}";
}

// Each test gets a fresh release server rooted at a temporary folder, and a manager whose every
// endpoint host is that server.
class ConfigurationStep : public testing::Test {
 protected:
  void SetUp() override {
    // These settings are reset first, so the environment defaults to prod with no domestic switch.
    setDomesticSwitch(false);
    setArguments({});
    // The server must exist before the manager, since the manager's endpoint table is built from
    // authority(), which reads the server's port.
    server_ = std::make_unique<ReleaseServer>(ReleaseServerOptions{root_.path()});
    // Registers the server's CA file as an extra bundle for HTTPS requests; TearDown clears it
    // again.
    setExtraCaBundle(server_->caFile().string());
    // The 100 bytes match the manifest size used in the tests, and kGameLength is the length the
    // server reports for game.zip.
    test::writeFile(root_ / "pkg" / "PlatformSetup.exe", std::string(100, 's'));
    test::writeFile(root_ / "pkg" / "game.zip", std::string(kGameLength, 'g'));
    manager_ = std::make_unique<InstallMan>(buildEnvironmentTable(EndpointHosts::allOn(authority())));
  }
  // These setters change state outside the fixture, so each goes back to its default; the rewrite
  // domains return to the company domains the domestic-rewrite test replaces.
  void TearDown() override {
    setExtraCaBundle("");
    setDomesticSwitch(false);
    setRewriteDomains(overseasCompanyDomain(), domesticCompanyDomain());
    setArguments({});
  }

  std::string authority() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // Documents land under root/pl and are served at /pl/<path>, the folder every endpoint URL
  // points into.
  void publish(const std::string& path, const std::string& text) {
    std::filesystem::create_directories((root_ / "pl"));
    test::writeFile(root_ / ("pl/" + path), text);
  }
  // Publishes the two documents the prod environment reads: the platform manifest and the up1
  // patch list.
  void publishProd(const std::string& manifest, const std::string& patchList) {
    publish("platform_latest_installer_prod.txt", manifest);
    publish("up1_patchlist_prod", patchList);
  }

  // Length of the served game.zip, which the server reports when the patch list declares no size.
  static constexpr uint64_t kGameLength = 3000;
  test::TempDir root_{"release-root"};
  std::unique_ptr<ReleaseServer> server_;
  std::unique_ptr<InstallMan> manager_;
};

TEST_F(ConfigurationStep, DeclaredSizesCountTwice) {
  publishProd(manifestText(server_->url("/pkg/PlatformSetup.exe"), 100),
              patchListText(server_->url("/pkg/game.zip"), 500));
  // 1200 = (100 + 500) declared in the documents plus (100 + 500) held in the records; totalBytes
  // below holds the 600 once.
  EXPECT_EQ(manager_->computeRequiredSpace(), 1200u);
  EXPECT_TRUE(manager_->isConfigComplete());
  // Records come in a fixed order: the game archive first, then the platform setup.
  ASSERT_EQ(manager_->packages.size(), 2u);
  const PackageRecord& archive = manager_->packages[0];
  const PackageRecord& setup = manager_->packages[1];
  EXPECT_EQ(archive.kind, PackageKind::GameArchive);
  EXPECT_EQ(archive.name, "game.zip");
  EXPECT_EQ(archive.size, 500u);
  EXPECT_EQ(archive.url, server_->url("/pkg/game.zip"));
  EXPECT_EQ(archive.md5, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(setup.kind, PackageKind::PlatformSetup);
  EXPECT_EQ(setup.name, "PlatformSetup.exe");
  EXPECT_EQ(setup.size, 100u);
  EXPECT_EQ(manager_->totalBytes, 600u);
  EXPECT_EQ(manager_->environmentName, "prod");
  // Declared sizes are taken as they are: nobody asked for a package's length.
  EXPECT_EQ(server_->requestCount("/pkg/game.zip"), 0u);
}

TEST_F(ConfigurationStep, PatchListWithoutSizeIsSizedByTheServer) {
  publishProd(manifestText(server_->url("/pkg/PlatformSetup.exe"), 100),
              patchListText(server_->url("/pkg/game.zip"), std::nullopt));
  // 3200 = declared sizes 100 + 0 (the patch list has none) plus record sizes 100 + 3000, the
  // archive having been sized by the server.
  EXPECT_EQ(manager_->computeRequiredSpace(), 100u + 0u + (100u + kGameLength));
  ASSERT_EQ(manager_->packages.size(), 2u);
  EXPECT_EQ(manager_->packages[0].size, kGameLength);
  const auto requests = server_->requestsFor("/pkg/game.zip");
  ASSERT_EQ(requests.size(), 1u);
  // A single HEAD request does all the sizing; the archive body is never fetched.
  EXPECT_EQ(requests[0].method, "HEAD");
}

// Each case breaks one document, and only the other document's record survives; every expected
// space is the sum of the declared sizes that still parsed, since totalBytes stays 0 for an
// incomplete configuration.
TEST_F(ConfigurationStep, BadDocumentsLeaveNoRecordAndAnIncompleteConfiguration) {
  const std::string setupUrl = server_->url("/pkg/PlatformSetup.exe");
  const std::string gameUrl = server_->url("/pkg/game.zip");
  struct Case {
    const char* title;
    std::string manifest, patchList;
    int manifestStatus;  // an error page instead of the document
    uint64_t expectedSpace;
    std::vector<PackageKind> kinds;
  };
  const std::vector<Case> cases = {
      {"manifest missing version", R"({"platform":")" + setupUrl + R"(","md5":"aa","size":100})",
       patchListText(gameUrl, 500), 0, 500, {PackageKind::GameArchive}},
      {"patch-list size as a string", manifestText(setupUrl, 100),
       R"({"game_url":")" + gameUrl + R"(","md5":"bb","size":"500"})", 0, 100, {PackageKind::PlatformSetup}},
      {"manifest not JSON", "<html>maintenance</html>", patchListText(gameUrl, 500), 0, 500,
       {PackageKind::GameArchive}},
      {"manifest answered with 500", manifestText(setupUrl, 100), patchListText(gameUrl, 500), 500, 500,
       {PackageKind::GameArchive}},
      {"manifest answered with 404", manifestText(setupUrl, 100), patchListText(gameUrl, 500), 404, 500,
       {PackageKind::GameArchive}},
      {"empty game_url", manifestText(setupUrl, 100), R"({"game_url":"","md5":"bb","size":500})", 0, 600,
       {PackageKind::PlatformSetup}},
      {"patch list empty", manifestText(setupUrl, 100), "", 0, 100, {PackageKind::PlatformSetup}},
  };
  for (const Case& c : cases) {
    // Both documents are rewritten every round, so one case's text never carries into the next.
    publishProd(c.manifest, c.patchList);
    // Faults are cleared each round, so the 500 and 404 cases affect only their own round.
    server_->clearFaults();
    if (c.manifestStatus != 0) {
      Fault fault;
      fault.errorStatus = c.manifestStatus;
      // The manifest path then answers with this error status instead of the published text.
      server_->setFault("/pl/platform_latest_installer_prod.txt", fault);
    }
    EXPECT_EQ(manager_->computeRequiredSpace(), c.expectedSpace) << c.title;
    std::vector<PackageKind> kinds;
    for (const PackageRecord& package : manager_->packages) kinds.push_back(package.kind);
    EXPECT_EQ(kinds, c.kinds) << c.title;
    EXPECT_FALSE(manager_->isConfigComplete()) << c.title;
    EXPECT_EQ(manager_->totalBytes, 0u) << c.title;
    // Package resolution refuses an incomplete configuration.
    EXPECT_FALSE(manager_->resolvePackages(L"D:\\Games\\Tessalune")) << c.title;
  }
}

// The second computeRequiredSpace call shows that the documents are fetched again, not remembered.
TEST_F(ConfigurationStep, EveryFetchCarriesAFreshCacheBreaker) {
  publishProd(manifestText(server_->url("/pkg/PlatformSetup.exe"), 100),
              patchListText(server_->url("/pkg/game.zip"), 500));
  manager_->computeRequiredSpace();
  manager_->computeRequiredSpace();
  for (const char* path : {"/pl/platform_latest_installer_prod.txt", "/pl/up1_patchlist_prod"}) {
    const auto requests = server_->requestsFor(path);
    ASSERT_EQ(requests.size(), 2u) << path;
    for (const auto& request : requests) {
      // Each query is a non-empty run of digits, and the two fetches of one document never share
      // it.
      EXPECT_FALSE(request.query.empty()) << path;
      EXPECT_EQ(request.query.find_first_not_of("0123456789"), std::string::npos) << request.query;
    }
    EXPECT_NE(requests[0].query, requests[1].query) << path;
  }
}

TEST_F(ConfigurationStep, DomesticRewriteMovesOverseasHostsToTheDomesticDomain) {
  // Overseas hosts are "127.0.0.overseas.invalid"; the rewrite to the "domestic domain" "1" makes them
  // 127.0.0.1, so only a rewritten request reaches the server.
  setRewriteDomains("overseas.invalid", "1");
  EndpointHosts hosts = EndpointHosts::allOn(authority());
  const std::string overseasHost = "127.0.0.overseas.invalid:" + std::to_string(server_->port());
  hosts.overseasManifest = overseasHost;
  hosts.overseasUpdate = overseasHost;
  // A local manager is needed, because the fixture's manager has every host on the loopback
  // authority.
  InstallMan manager(buildEnvironmentTable(hosts));
  const std::string overseasOrigin = "https://" + overseasHost;
  // Published under the prodna names, with package URLs on the overseas host that only the rewrite
  // makes reachable.
  publish("platform_latest_installer_upna_prod.txt", manifestText(overseasOrigin + "/pkg/PlatformSetup.exe", 100));
  publish("up1_patchlist_prodna", patchListText(overseasOrigin + "/pkg/game.zip", std::nullopt));

  // The mixed-case "DoMeStIc" still turns the domestic switch on, while environment names must
  // match exactly.
  setArguments({"prodna", "DoMeStIc"});
  // 3200 = declared 100 + 0 plus record sizes 100 + 3000; the HEAD that sized the archive went to
  // the rewritten host.
  EXPECT_EQ(manager.computeRequiredSpace(), 100u + (100u + kGameLength));
  EXPECT_TRUE(domesticSwitch());
  EXPECT_EQ(manager.environmentName, "prodna");
  ASSERT_EQ(manager.packages.size(), 2u);
  // Both record URLs come back rewritten to the loopback address.
  EXPECT_EQ(manager.packages[0].url, server_->url("/pkg/game.zip"));
  EXPECT_EQ(manager.packages[1].url, server_->url("/pkg/PlatformSetup.exe"));
  EXPECT_EQ(server_->requestCount("/pl/platform_latest_installer_upna_prod.txt"), 1u);
  EXPECT_EQ(server_->requestCount("/pl/up1_patchlist_prodna"), 1u);
  EXPECT_TRUE(manager.isConfigComplete());
}

TEST_F(ConfigurationStep, UnknownEnvironmentHasNothingToInstall) {
  // "Prod" differs from "prod" only in case, and environment names match exactly, so no endpoint
  // is chosen.
  setArguments({"Prod"});
  EXPECT_EQ(manager_->computeRequiredSpace(), 0u);
  EXPECT_TRUE(manager_->packages.empty());
  EXPECT_TRUE(manager_->isConfigComplete());  // vacuously: no endpoint, no record
  EXPECT_FALSE(manager_->resolvePackages(L"D:\\Games\\Tessalune"));
  // Nothing is fetched at all, not even the manifest.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ConfigurationStep, PackagesGoNextToTheInstallFolder) {
  publishProd(manifestText(server_->url("/pkg/PlatformSetup.exe"), 100),
              patchListText(server_->url("/pkg/game.zip"), 500));
  manager_->computeRequiredSpace();
  // The trailing backslash changes nothing: both forms place packages in D:\Games, the install
  // folder's parent.
  for (const std::wstring folder : {L"D:\\Games\\Tessalune", L"D:\\Games\\Tessalune\\"}) {
    ASSERT_TRUE(manager_->resolvePackages(folder));
    EXPECT_EQ(manager_->packages[0].localPath, L"D:\\Games\\game.zip");
    EXPECT_EQ(manager_->packages[1].localPath, L"D:\\Games\\PlatformSetup.exe");
    // Resolution leaves the total from the configuration step as it was.
    EXPECT_EQ(manager_->totalBytes, 600u);
  }
}

TEST_F(ConfigurationStep, ResolutionStopsAtTheFirstPackageTheServerCannotSize) {
  publishProd(manifestText(server_->url("/pkg/PlatformSetup.exe"), 100),
              patchListText(server_->url("/pkg/missing.zip"), std::nullopt));
  manager_->computeRequiredSpace();
  ASSERT_EQ(manager_->packages.size(), 2u);
  // totalBytes stays 0 because the archive cannot be sized, yet both records exist.
  EXPECT_EQ(manager_->totalBytes, 0u);
  // Resolution gives the first record its path, fails to size it and stops before reaching the
  // setup record.
  EXPECT_FALSE(manager_->resolvePackages(L"D:\\Games\\Tessalune"));
  EXPECT_EQ(manager_->packages[0].localPath, L"D:\\Games\\missing.zip");
  EXPECT_TRUE(manager_->packages[1].localPath.empty());  // never reached
}

class EndpointChoice : public testing::Test {
 protected:
  void SetUp() override { setDomesticSwitch(false); }
  void TearDown() override {
    setDomesticSwitch(false);
    setArguments({});
  }
  // Only URL building is tested here; host "h" is never contacted.
  InstallMan manager_{buildEnvironmentTable(EndpointHosts::allOn("h"))};
};

TEST_F(EndpointChoice, CommandLineSelectsTheEnvironment) {
  // C:\work\edu exists and is the current folder, so the argument "edu" names an existing folder
  // and is taken as a path, not an environment.
  ASSERT_TRUE(platform::createDirectories(L"C:\\work\\edu"));
  ASSERT_TRUE(platform::setCurrentFolder(L"C:\\work"));
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    std::string environment, manifest, patchList;
    bool domestic;
  };
  // In "last name wins", edu is skipped as a path and tluneuat's patch list is the uat one;
  // "somethinglonger" is too long to be a name and is dropped.
  const std::vector<Case> cases = {
      {"no arguments", {}, "prod", "https://h/pl/platform_latest_installer_prod.txt",
       "https://h/pl/up1_patchlist_prod", false},
      {"prodna", {"prodna"}, "prodna", "https://h/pl/platform_latest_installer_upna_prod.txt",
       "https://h/pl/up1_patchlist_prodna", false},
      {"unknown case", {"Prod"}, "Prod", "", "", false},
      {"last name wins", {"edu", "tluneuat"}, "tluneuat", "https://h/pl/platform_latest_installer_tluneuat.txt",
       "https://h/pl/up1_patchlist_uat", false},
      {"existing folder is a path", {"edu"}, "prod", "https://h/pl/platform_latest_installer_prod.txt",
       "https://h/pl/up1_patchlist_prod", false},
      {"long word ignored", {"somethinglonger"}, "prod", "https://h/pl/platform_latest_installer_prod.txt",
       "https://h/pl/up1_patchlist_prod", false},
      {"domestic", {"uat", "DOMESTIC"}, "uat", "https://h/pl/platform_latest_installer_uat.txt",
       "https://h/pl/up1_patchlist_uat", true},
  };
  for (const Case& c : cases) {
    // The domestic case turns the switch on and it stays on, so each round resets it.
    setDomesticSwitch(false);
    setArguments(c.arguments);
    // Each call reads the current arguments and sets environmentName; an unknown name is still
    // stored but gets empty URLs.
    EXPECT_EQ(manager_.resolveEndpointUrl(true), c.manifest) << c.title;
    EXPECT_EQ(manager_.resolveEndpointUrl(false), c.patchList) << c.title;
    EXPECT_EQ(manager_.environmentName, c.environment) << c.title;
    EXPECT_EQ(domesticSwitch(), c.domestic) << c.title;
  }
}

// The URL argument counts as no environment for the manifest, which falls back to prod, but the
// patch-list lookup ends with no environment and an empty URL.
TEST_F(EndpointChoice, UrlArgumentLeavesThePatchListWithoutEnvironment) {
  setArguments({"https://somewhere/else"});
  EXPECT_EQ(manager_.resolveEndpointUrl(true), "https://h/pl/platform_latest_installer_prod.txt");
  EXPECT_EQ(manager_.environmentName, "prod");
  EXPECT_EQ(manager_.resolveEndpointUrl(false), "");
  // environmentName follows the latest call, so it changes between the two lookups.
  EXPECT_EQ(manager_.environmentName, "");
}

TEST_F(EndpointChoice, FindEnvironmentIsExact) {
  // uat has a patch-list URL but no map-search URL.
  EXPECT_EQ(manager_.findEnvironment("uat").mapSearchUrl, "");
  EXPECT_EQ(manager_.findEnvironment("uat").patchListUrl, "https://h/pl/up1_patchlist_uat");
  // Upper-case "UAT" matches nothing and yields an all-empty entry.
  const EnvironmentEntry none = manager_.findEnvironment("UAT");
  EXPECT_TRUE(none.name.empty() && none.manifestUrl.empty() && none.patchListUrl.empty() &&
              none.mapSearchUrl.empty());
}

TEST_F(EndpointChoice, SetupFileOnTheCommandLineNamesTheMap) {
  struct Case {
    const char* file;
    std::wstring expected;
  };
  // Cases run in order against one manager: the .bak file yields no name, so "Ruins" from the case
  // before is still there; the suffix match ignores case, and "_setup.exe" alone gives an empty
  // name.
  const std::vector<Case> cases = {
      {"C:\\maps\\Frozen Keep_SeTuP.EXE", L"Frozen Keep"},
      {"C:\\maps\\Ruins_setup.exe", L"Ruins"},
      {"C:\\maps\\Ruins_setup.exe.bak", L"Ruins"},  // not a setup file: the name stays
      {"C:\\maps\\_setup.exe", L""},
  };
  ASSERT_TRUE(platform::createDirectories(L"C:\\maps"));
  for (const Case& c : cases) {
    // The file is created because only existing paths are read as setup files.
    FILE* file = platform::openFile(platform::fromUtf8(c.file), "wb");
    ASSERT_NE(file, nullptr) << c.file;
    std::fclose(file);
    setArguments({c.file});
    manager_.resolveEndpointUrl(true);
    EXPECT_EQ(manager_.customGameName, c.expected) << c.file;
    // A setup file does not choose an environment, so prod stays.
    EXPECT_EQ(manager_.environmentName, "prod") << c.file;
  }
  // A path that does not exist is not a path: too long for a name, so it is ignored.
  manager_.customGameName = L"kept";
  setArguments({"C:\\maps\\Absent_setup.exe"});
  manager_.resolveEndpointUrl(true);
  EXPECT_EQ(manager_.customGameName, L"kept");
}

}  // namespace
}  // namespace tl
