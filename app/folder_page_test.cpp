// The folder page's native bodies against a loopback release server, with the process's real configuration
// step and a recording page.
#include <gtest/gtest.h>

#include <map>

#include "app/app_test_support.h"
#include "app/install_man_control.h"
#include "app/main_wnd.h"
#include "config/domain_rewrite.h"
#include "download/http_trust.h"
#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"

namespace tl {
namespace {

namespace fs = std::filesystem;
using ui::Value;

// Byte counts of the two package files, also published as their declared sizes; counted twice they
// give 6200, the figure setPackageSpace reports.
constexpr uint64_t kSetupSize = 100;
constexpr uint64_t kGameSize = 3000;
// The configuration step counts the declared sizes and the resolved ones.
constexpr uint64_t kRequired = 2 * (kSetupSize + kGameSize);

// The real configuration step; the install worker is not started, since these tests end at the folder page.
class ConfigurationOnly : public InstallManControl {
 public:
  using InstallManControl::InstallManControl;
  // Records the folder instead of starting a worker, while BeginInstall's other calls still reach
  // the real manager.
  void startInstallThread(const std::wstring& folder) override { started.push_back(folder); }
  std::vector<std::wstring> started;
};

class FolderPage : public testing::Test {
 protected:
  // The server comes first because the published descriptions embed its URLs. The manager is then
  // built with every endpoint on that server's loopback port, and the window is built last over
  // the control and desktop.
  void SetUp() override {
    savedFolder_ = fs::current_path();
    const char* argv[] = {"C:\\Downloads\\TessaluneSetup.exe"};
    platform::setProcessArguments(1, argv);
    setDomesticSwitch(false);
    server_ = std::make_unique<release::ReleaseServer>(release::ReleaseServerOptions{root_.path()});
    // Lets the configuration step's requests accept the loopback server's certificate.
    setExtraCaBundle(server_->caFile().string());
    // Each file's length equals the size its description declares.
    test::writeFile(root_ / "pkg" / "PlatformSetup.exe", std::string(kSetupSize, 's'));
    test::writeFile(root_ / "pkg" / "game.zip", std::string(kGameSize, 'g'));
    publish("platform_latest_installer_prod.txt",
            R"({"version":"2.1.0","platform":")" + server_->url("/pkg/PlatformSetup.exe") +
                R"(","md5":"0123456789abcdef0123456789abcdef","size":)" + std::to_string(kSetupSize) + "}");
    publish("up1_patchlist_prod", R"({"game_url":")" + server_->url("/pkg/game.zip") +
                                      R"(","md5":"fedcba9876543210fedcba9876543210","size":)" +
                                      std::to_string(kGameSize) + "}");
    manager_ = std::make_unique<InstallMan>(
        buildEnvironmentTable(EndpointHosts::allOn("127.0.0.1:" + std::to_string(server_->port()))));
    control_ = std::make_unique<ConfigurationOnly>(*manager_);
    ui::WindowOptions options;
    options.headless = true;
    // A headless window with no page archive; setPageConnection routes everything native code
    // calls on the page into page_.
    window_ = std::make_unique<CMainWnd>(*control_, desktop_, nullptr, options);
    window_->setPageConnection(&page_);
#ifdef _WIN32
    // D: is backed by a temporary folder. Windows skips the test when no letter can be mapped,
    // while elsewhere the mapping must succeed.
    if (!platform::mapDrive(L'D', drive_.path()))
      GTEST_SKIP() << "no drive letter can be given to a folder here (Wine keeps its drives in the prefix)";
#else
    ASSERT_TRUE(platform::mapDrive(L'D', drive_.path()));
#endif
  }
  // The CA bundle and working folder are process-wide, and one test changes the current folder, so
  // both are restored for later tests.
  void TearDown() override {
    window_.reset();
    setExtraCaBundle("");
    fs::current_path(savedFolder_);
  }

  void publish(const std::string& name, const std::string& text) { test::writeFile(root_ / "pl" / name, text); }
  // Free space as the system would report it, per root asked for.
  void fixFreeSpace(std::map<std::wstring, uint64_t> figures) {
    // Logs each root asked for and returns its figure; a root missing from the map yields nullopt,
    // which QueryDiskSpace reports as pathIsInvalid(false).
    window_->freeSpaceQuery = [this, figures](std::wstring_view root) -> std::optional<uint64_t> {
      asked_.emplace_back(root);
      const auto it = figures.find(std::wstring(root));
      if (it == figures.end()) return std::nullopt;
      return it->second;
    };
  }
  // Goes through the native interface, as a page script would.
  Value call(const char* method, std::vector<Value> args) {
    return window_->nativeInterface()->call(method, std::move(args));
  }
  bool startInstall(const std::wstring& path) {
    const Value result = call("startInstall", {Value(platform::toUtf16(path))});
    EXPECT_EQ(result.type(), Value::Type::Bool);
    return result.toBool();
  }
  // Queues a quit behind the messages already posted, so Run handles those first and then returns.
  // The result holds every page call recorded so far, not only the new ones.
  std::vector<std::string> drain() {
    EXPECT_TRUE(window_->engineWindow().postQuit(0));
    window_->Run();
    return page_.calls;
  }

  test::TempDir root_{"release-root"};
  test::TempDir drive_{"drive-d"};
  std::unique_ptr<release::ReleaseServer> server_;
  std::unique_ptr<InstallMan> manager_;
  std::unique_ptr<ConfigurationOnly> control_;
  DesktopActions desktop_;
  test::RecordingPage page_;
  std::unique_ptr<CMainWnd> window_;
  std::vector<std::wstring> asked_;
  fs::path savedFolder_;
};

TEST_F(FolderPage, FirstCallReportsFreeAndRequiredSpaceLaterCallsOnlyFreeSpace) {
  // 2^32 bytes and more keep all 64 bits on their way to the page.
  fixFreeSpace({{L"D:\\", (uint64_t{1} << 32) + 12345}, {L"C:/", 5000}, {L"", 7000}});
  // Only this first call finds requiredSpace at 0, so only it fetches the description and reports
  // setPackageSpace. The free space 2^32 + 12345 comes back as 4294979641 after being split into
  // high and low halves.
  call("selectDirectory", {Value(u"D:\\Games\\Tessalune")});
  call("selectDirectory", {Value(u"C:/Games")});
  call("selectDirectory", {Value(u"Games\\Tessalune")});  // relative: the current folder's volume
  // Each flag compares free space with 6200: 4294979641 and 7000 pass, 5000 does not.
  EXPECT_EQ(drain(), (std::vector<std::string>{"setDiskSpace(4294979641, true)", "setPackageSpace(6200)",
                                               "setDiskSpace(5000, false)", "setDiskSpace(7000, true)"}));
  // Roots are asked as written: "C:/" keeps its slash, and a relative path has the empty root.
  EXPECT_EQ(asked_, (std::vector<std::wstring>{L"D:\\", L"C:/", L""}));
  EXPECT_EQ(window_->requiredSpace, kRequired);
  // The patch list is fetched once because requiredSpace stays cached after the first call.
  EXPECT_EQ(server_->requestCount("/pl/up1_patchlist_prod"), 1u);
}

TEST_F(FolderPage, ConfigurationFailureResetsTheRequiredSpaceSoTheNextCallFetchesAgain) {
  fixFreeSpace({{L"D:\\", 10}});
  // Without the patch list the configuration is incomplete, so each call resets requiredSpace to 0
  // and posts configServerInvalid. The reported package space is then only the setup's 100 bytes.
  fs::remove(root_ / "pl" / "up1_patchlist_prod");
  call("selectDirectory", {Value(u"D:\\Games")});
  EXPECT_EQ(window_->requiredSpace, 0u);
  call("selectDirectory", {Value(u"D:\\Games")});
  // Judged when handled: the required space is back to 0, so even 10 bytes are enough.
  EXPECT_EQ(drain(), (std::vector<std::string>{"setDiskSpace(10, true)", "setPackageSpace(100)",
                                               "configServerInvalid()", "setDiskSpace(10, true)",
                                               "setPackageSpace(100)", "configServerInvalid()"}));
}

// Q: gets nullopt from the real query, so that call stops before the package step. The package
// space is therefore reported once, by the D: call.
TEST_F(FolderPage, FreeSpaceOfAnUnknownDriveMarksThePathInline) {
  // The real system: D: exists, Q: maps nowhere.
  call("selectDirectory", {Value(u"Q:\\Games")});
  call("selectDirectory", {Value(u"D:\\Games")});
  const auto calls = drain();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "pathIsInvalid(false)");
  EXPECT_TRUE(calls[1].starts_with("setDiskSpace(")) << calls[1];
  // The first argument of the second page call: the real free space of the mapped folder.
  EXPECT_GT(*page_.values[1][0].number(), 0.0);
  EXPECT_EQ(calls[2], "setPackageSpace(6200)");
}

TEST_F(FolderPage, StartInstallNormalisesValidatesAndCreatesTheFolder) {
  // resolvePackages needs a configuration step to have run first; without one, startInstall fails,
  // as the last test shows.
  ASSERT_GT(manager_->computeRequiredSpace(), 0u);  // as the page's first selectDirectory does
  test::writeFile(drive_ / "file.txt", "not a folder");
  test::TempDir exeFolder("exe");
  // The relative case must land under this folder, so it becomes the current folder.
  ASSERT_TRUE(platform::setCurrentFolder(platform::toWindowsPath(exeFolder.path())));
#ifndef _WIN32
  // A volume where nothing can be created, so validation fails at creation.
  ASSERT_TRUE(platform::mapDrive(L'R', "/proc"));  // a volume where nothing can be created, even by root
#endif

  struct Case {
    std::wstring text;
    bool started;
    std::wstring folder;          // installFolder after a start
    fs::path created;             // host folder that must exist afterwards (empty: none)
  };
  const std::wstring product = productFolderName();
  // "D:\\" gets the product folder after its separator, but bare "D:" stays drive-relative as "D:"
  // + product. Slashes become backslashes. An existing file is accepted, and "a:b" fails on its
  // second colon. A file as parent, or a drive that maps nowhere, fails at creation.
  const std::vector<Case> cases = {
      {L"D:\\", true, L"D:\\" + product, drive_ / platform::toUtf8(product)},
      {L"D:\\Games\\Tessalune", true, L"D:\\Games\\Tessalune", drive_ / "Games" / "Tessalune"},
      {L"C:/Games/Tessalune", true, L"C:\\Games\\Tessalune", {}},
      {L"D:", true, L"D:" + product, {}},
      {L"D:\\file.txt", true, L"D:\\file.txt", {}},  // something exists there: accepted as it is
      {L"Games\\Tessalune", true, L"Games\\Tessalune", exeFolder / "Games" / "Tessalune"},
      {L"D:\\Games\\Tess?lune", false, {}, {}},
      {L"D:\\Games\\Tess*lune", false, {}, {}},
      {L"D:\\Games\\<Tessalune>", false, {}, {}},
      {L"D:\\Games\\\"Tessalune\"", false, {}, {}},
      {L"D:\\Games\\a:b", false, {}, {}},
      {L"D:\\file.txt\\Tessalune", false, {}, {}},
      {L"Q:\\Games\\Tessalune", false, {}, {}},
#ifndef _WIN32
      {L"R:\\Tessalune", false, {}, {}},
#endif
  };
  size_t expectedFailures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    // Cleared so each successful case must set installFolder anew.
    window_->installFolder.clear();
    EXPECT_EQ(startInstall(c.text), c.started);
    // requestedInstallPath keeps the page's text as given; only installFolder gets the normalised
    // form.
    EXPECT_EQ(window_->requestedInstallPath, c.text);
    if (!c.started) {
      ++expectedFailures;
      continue;
    }
    EXPECT_EQ(window_->installFolder, c.folder);
    if (!c.created.empty()) {
      EXPECT_TRUE(fs::is_directory(c.created));
    }
  }
  // Names rejected by the character checks are never created, and the file that blocked a folder
  // stays a file.
  EXPECT_FALSE(fs::exists(drive_ / "Games" / "Tess?lune"));
  EXPECT_FALSE(fs::exists(drive_ / "Games" / "a:b"));
  EXPECT_TRUE(fs::is_regular_file(drive_ / "file.txt"));
  EXPECT_TRUE(fs::is_directory(platform::toHostPath(L"C:\\Games\\Tessalune").value_or(fs::path())));
  // The packages go next to the last folder started.
  EXPECT_EQ(manager_->packages[0].localPath, L"Games\\game.zip");
  // Each failure posts WM_PATH_INVALID with 1, which the page sees as pathIsInvalid(true); the
  // free-space failure uses false.
  EXPECT_EQ(drain(), std::vector<std::string>(expectedFailures, "pathIsInvalid(true)"));
}

TEST_F(FolderPage, StartInstallWithoutAConfigurationReportsIt) {
  call("startInstall", {Value(u"D:\\Games\\Tessalune")});  // no configuration step ran: nothing to resolve
  // installStarted is set only after resolvePackages succeeds, so it stays false here.
  EXPECT_FALSE(window_->installStarted);
  EXPECT_EQ(drain(), std::vector<std::string>{"configServerInvalid()"});
  EXPECT_TRUE(fs::is_directory(drive_ / "Games" / "Tessalune"));  // validation created it first
}

}  // namespace
}  // namespace tl
