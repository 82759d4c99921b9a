// The post-install thread's steps for each build, and the progress operations' throttle.
#include <gtest/gtest.h>

#include <thread>

#include "install/install_man.h"
#include "platform/drives.h"
#include "tests/support/temp_dir.h"
#include "tools/release/sample_packages.h"

namespace tl {
namespace {

namespace fs = std::filesystem;

// Value and speed default to 0, so an expected {Finished} compares equal to what OnInstallFinished
// records.
struct Report {
  enum Kind { Download, Install, Finished, Failed } kind;
  uint32_t value = 0;
  uint32_t speed = 0;
  bool operator==(const Report&) const = default;
};

// Records every callback in arrival order except file-check errors, which the tests here never
// expect.
class Recorder : public ITaskCallback {
 public:
  void OnDownloadProgress(uint32_t percent, uint32_t speed) override { reports.push_back({Report::Download, percent, speed}); }
  void OnInstallProgress(uint32_t percent) override { reports.push_back({Report::Install, percent}); }
  void OnInstallFinished() override { reports.push_back({Report::Finished}); }
  void OnCheckFileError() override {}
  void OnInstallFailed(const std::wstring&) override { reports.push_back({Report::Failed}); }
  std::vector<Report> reports;
};

class PostInstall : public testing::Test {
 protected:
  // Each test starts with a real zip built from the sample entries, registered as the only
  // package, plus an empty install folder.
  void SetUp() override {
    manager_.setTaskCallback(&recorder_);
    release::writeZipArchive(dir_ / "game.zip", release::zipEntriesOf(release::sampleGameEntries()));
    PackageRecord archive;
    archive.kind = PackageKind::GameArchive;
    archive.name = "game.zip";
    archive.localPath = platform::toWindowsPath(dir_ / "game.zip");
    archive.size = fs::file_size(dir_ / "game.zip");
    manager_.packages.push_back(archive);
    fs::create_directories(install_);
  }
  // The install folder is passed with a trailing backslash.
  std::wstring folder() const { return platform::toWindowsPath(install_) + L"\\"; }

  test::TempDir dir_{"post-install"};
  fs::path install_ = dir_ / "Tessalune";
  Recorder recorder_;
  // Declared after recorder_, so the manager is destroyed first and never holds a callback pointer
  // that outlives the recorder.
  InstallMan manager_{EnvironmentTable{}};
};

TEST_F(PostInstall, TheMarkerFileIsWrittenByProductionBuildsOnly) {
  struct Case {
    const char* build;
    BuildFlags flags;
    bool marker;
  };
  const Case cases[] = {
      {"prod", {true, false, false}, true},
      {"tluneuat", {false, true, false}, false},
      {"edu", {false, false, true}, false},
      {"other", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    fs::remove_all(install_);
    // A successful run deletes the zip and its ".cfg" file, so each case recreates them, together
    // with a stale game folder that the run must remove.
    fs::create_directories(install_ / "game" / "stale");  // an earlier installation's game folder
    test::writeFile(dir_ / "game.zip.cfg", "{}");
    if (!fs::exists(dir_ / "game.zip")) {
      release::writeZipArchive(dir_ / "game.zip", release::zipEntriesOf(release::sampleGameEntries()));
    }
    recorder_.reports.clear();
    manager_.buildFlags = c.flags;
    manager_.postInstall(L"", folder());
    ASSERT_FALSE(recorder_.reports.empty());
    EXPECT_EQ(recorder_.reports.back(), Report{Report::Finished});
    // The last two reports must be Install 100 and then Finished, in that order.
    EXPECT_EQ(recorder_.reports[recorder_.reports.size() - 2], (Report{Report::Install, 100}));
    EXPECT_FALSE(fs::exists(install_ / "game" / "stale"));
    EXPECT_TRUE(fs::exists(install_ / "game" / "launcher.exe"));
    EXPECT_FALSE(fs::exists(dir_ / "game.zip"));
    EXPECT_FALSE(fs::exists(dir_ / "game.zip.cfg"));
    // Only the production case expects the marker file.
    EXPECT_EQ(fs::exists(install_ / "config" / "system" / ".cps"), c.marker);
    if (c.marker) {
      EXPECT_EQ(test::readFile(install_ / "config" / "system" / ".cps"), "360manage_cpt");
    }
  }
}

TEST_F(PostInstall, WithoutAnArchiveOnlyTheReportsFollow) {
  manager_.packages.clear();
  manager_.postInstall(L"", folder());
  // With no packages, neither the setup step nor the archive step runs, and only the fixed reports
  // remain.
  EXPECT_EQ(recorder_.reports, (std::vector<Report>{{Report::Install, 95}, {Report::Install, 100}, {Report::Finished}}));
}

TEST_F(PostInstall, AFailedExtractionKeepsThePackagesAndSendsNoFinish) {
  // Text that is not a zip makes extraction fail. The zip is still there afterwards, because
  // removal only follows a successful extraction.
  test::writeFile(dir_ / "game.zip", "damaged");
  manager_.postInstall(L"", folder());
  EXPECT_EQ(recorder_.reports.back(), Report{Report::Failed});
  EXPECT_TRUE(std::none_of(recorder_.reports.begin(), recorder_.reports.end(),
                           [](const Report& r) { return r.kind == Report::Finished || r.value == 100; }));
  EXPECT_TRUE(fs::exists(dir_ / "game.zip"));
}

// A setup path that does not exist fails before the 95 report, so Failed is the only report. The
// archive is never touched.
TEST_F(PostInstall, ASetupProgramThatCannotStartFailsTheInstallation) {
  PackageRecord setup;
  setup.kind = PackageKind::PlatformSetup;
  setup.localPath = L"C:\\missing\\TessaluneSetup.exe";
  manager_.packages.push_back(setup);
  manager_.postInstall(manager_.setupProgramArguments(L"C:\\x"), folder());
  EXPECT_EQ(recorder_.reports, std::vector<Report>{{Report::Failed}});
  EXPECT_TRUE(fs::exists(dir_ / "game.zip"));
}

TEST(DownloadProgress, FirstReportStartsTheClockAndLaterOnesCarryPercentAndSpeed) {
  InstallMan manager(EnvironmentTable{});
  Recorder recorder;
  manager.setTaskCallback(&recorder);
  PackageRecord done;
  done.name = "a.zip";
  done.size = 600;
  done.downloaded = true;
  PackageRecord current;
  current.name = "b.zip";
  current.size = 400;
  current.localPath = L"C:\\b.zip";
  manager.packages = {done, current};
  manager.totalBytes = 1000;

  manager.OnProgress(100, "C:\\b.zip");  // the first one after a start reports nothing
  EXPECT_TRUE(recorder.reports.empty());
  // The pause lets the next call report. The speed bound below assumes at least 300 ms passed
  // between the two calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  manager.OnProgress(300, "C:\\b.zip");
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].value, 81u);  // (600 + 300) / 1000 * 90
  EXPECT_GT(recorder.reports[0].speed, 0u);
  // 200 bytes arrived between the two calls (300 minus 100), so over at least 300 ms the speed is
  // at most 666 bytes per second.
  EXPECT_LE(recorder.reports[0].speed, 200u * 1000 / 300);  // 200 bytes in at least 300 ms

  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  // The speed 1234 is passed in explicitly and must arrive unchanged. 50% of the 400-byte package
  // gives 200 bytes.
  manager.OnProgressPercent(50, 1234, "C:\\b.zip");  // the helper's kind shares the same clock
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_EQ(recorder.reports[1], (Report{Report::Download, 72, 1234}));  // (600 + 200) / 1000 * 90
}

TEST(DownloadProgress, NoTotalMeansNoDivisionByZero) {
  InstallMan manager(EnvironmentTable{});
  Recorder recorder;
  manager.setTaskCallback(&recorder);
  // A nonzero tick skips the silent first call. With totalBytes still 0, the percent must come out
  // as 0.
  manager.lastReportTick = 1;  // long ago
  manager.OnProgress(10, "x");
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].value, 0u);
}

}  // namespace
}  // namespace tl
