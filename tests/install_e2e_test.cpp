// End to end, without a window: the install manager installs a published release from the loopback HTTPS release
// server into a fresh machine, while a stand-in window records every report and answers as the real one does.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstring>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "download/http_trust.h"
#include "install/install_man.h"
#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_drive.h"
#include "tools/release/publisher.h"
#include "tools/release/release_server.h"
#include "tools/release/sample_packages.h"
#include "tests/support/environment.h"
#include "tests/support/small_drive.h"

namespace tl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kPatience = 180s;  // waiting only; never asserted as a speed

struct Event {
  // Download and Install carry a percent, Failed carries a reason, and the other kinds carry
  // neither.
  enum Kind { Download, Install, Finished, Failed, CheckFileError } kind;
  uint32_t percent = 0;
  std::wstring reason;
};

// Answers as the main window does, on a thread of its own standing in for the UI thread: retries after network
// errors until three times the engine's worker count, then gives up; answers the damaged-package question.
class StandInWindow : public ITaskCallback, public IDownloadStateCallBack {
 public:
  // The thread is declared as the last member, so it starts only after the mutex, the condition
  // variable and the queues it uses in run() are built.
  explicit StandInWindow(bool retryDamaged) : retryDamaged_(retryDamaged), ui_([this] { run(); }) {}
  // Shutting down joins the thread; tasks still queued at that moment are dropped, because run()
  // returns as soon as closing_ is set.
  ~StandInWindow() override { shutdown(); }

  // Must come before any callback can fire, since every posted task calls through manager_.
  void attach(InstallMan* manager) { manager_ = manager; }
  // Can be called more than once: the test calls it and the destructor calls it again, and the
  // second join is skipped because the thread is no longer joinable.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (ui_.joinable()) ui_.join();
  }

  // The second argument is ignored; only the percent is recorded.
  void OnDownloadProgress(uint32_t percent, uint32_t) override { record({Event::Download, percent}); }
  void OnInstallProgress(uint32_t percent) override { record({Event::Install, percent}); }
  void OnInstallFinished() override { record({Event::Finished}); }
  void OnInstallFailed(const std::wstring& reason) override { record({Event::Failed, 0, reason}); }
  // The question is recorded on the reporting thread at once, but answered on the UI thread.
  // answered_ is set under the mutex only after the answer call has returned, so a waiter that
  // sees it knows the manager already holds the answer.
  void OnCheckFileError() override {
    record({Event::CheckFileError});
    post([this] {
      manager_->answerCheckFileError(retryDamaged_);
      {
        std::lock_guard lock(mutex_);
        answered_ = true;
      }
      changed_.notify_all();
    });
  }
  bool answered() const { return answered_; }  // inside waitFor only
  bool gaveUp() const { return gaveUp_; }      // inside waitFor only
  // The user's retry after the window gave up: the window's start-installation path, on its thread.
  void restart(const std::wstring& folder) {
    post([this, folder] {
      {
        std::lock_guard lock(mutex_);
        errorsSinceAnswer_ = 0;
      }
      ASSERT_TRUE(manager_->resolvePackages(folder));
      manager_->startInstallThread(folder);
    });
  }
  // Network errors and download errors count toward one shared limit.
  void OnNetworkError() override { networkError(); }
  // A recovery does not lower the count, so only restart() resets it.
  void OnNetworkRecovered() override {}
  void OnDownloadError() override { networkError(); }

  // Returns a copy taken under the lock, safe to inspect while reports keep arriving.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int networkErrors() {
    std::lock_guard lock(mutex_);
    return networkErrors_;
  }
  // Until the run has ended in finished or failed.
  bool waitForEnd() {
    std::unique_lock lock(mutex_);
    // Returns false when neither a finished nor a failed report arrives within kPatience.
    return changed_.wait_for(lock, kPatience, [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [](const Event& e) { return e.kind == Event::Finished || e.kind == Event::Failed; });
    });
  }
  // The condition runs with mutex_ held. It may read members guarded by it, but calling events()
  // or networkErrors() inside it would lock the non-recursive mutex twice.
  bool waitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, condition);
  }

 private:
  // Both counters rise at once on the reporting thread, but the decision is made later, on the UI
  // thread, from the count at that time. With four engine workers, for instance, the window
  // retries through the twelfth error since the last restart and gives up on the thirteenth.
  void networkError() {
    {
      std::lock_guard lock(mutex_);
      ++networkErrors_;
      ++errorsSinceAnswer_;
    }
    post([this] {
      int errors = 0;
      {
        std::lock_guard lock(mutex_);
        errors = errorsSinceAnswer_;
      }
      if (errors > 3 * manager_->engineWorkerCount()) {
        manager_->stop();
        {
          std::lock_guard lock(mutex_);
          gaveUp_ = true;
        }
        changed_.notify_all();
      } else {
        manager_->retryDownload(true);
      }
    });
  }
  // record and post both wake every waiter on the one condition variable; each waiter rechecks its
  // own predicate.
  void record(Event event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }
  // Tasks run one at a time in posting order, outside the lock, so that a task can itself lock
  // mutex_ or post further tasks.
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
        if (closing_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  const bool retryDamaged_;
  InstallMan* manager_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::deque<std::function<void()>> tasks_;
  // Counts every error for the whole test, whereas errorsSinceAnswer_ is reset by restart().
  int networkErrors_ = 0;
  int errorsSinceAnswer_ = 0;
  bool closing_ = false;
  bool answered_ = false;
  bool gaveUp_ = false;
  std::thread ui_;
};

// Each kind selects how the published game archive is built or damaged in publishAndServe.
enum class Archive { Sample, Unsafe, Corrupt, Truncated, LargerThanDrive };
enum class OnDisk { Nothing, BothValid, GameDamaged };
// Selects the server fault set before the run, and how the test ends the run.
enum class Network { Fine, DropsTwice, SlowThenCancel, GiveUpThenRestart };
enum class Outcome { Installed, Failed, NotInstalled };

// The instantiation fills these fields by position, so their order must not change.
struct Variant {
  const char* name;
  Archive archive = Archive::Sample;
  OnDisk onDisk = OnDisk::Nothing;
  Network network = Network::Fine;
  bool failingHelper = false;
  bool retryDamaged = true;
  bool smallDrive = false;
  Outcome outcome = Outcome::Installed;
  const wchar_t* reasonPart = L"";  // part of the failure text
};

// The list must be the same each time it is built, because the progress checks count its entries.
// The extra entry goes in after the first two. The large entry holds 24u << 20 = 25,165,824 zero
// bytes, while the small drive has 4 << 20 = 4,194,304 bytes. Zeros compress well, so the drive
// can only run out while unpacking.
std::vector<release::ZipEntryPlan> archiveEntries(Archive kind) {
  std::vector<release::ZipEntryPlan> entries = release::zipEntriesOf(release::sampleGameEntries());
  if (kind == Archive::Unsafe) {
    entries.insert(entries.begin() + 2, {"../escaped.txt", "outside\n"});
  } else if (kind == Archive::LargerThanDrive) {
    entries.insert(entries.begin() + 2, {"mirabo/data/huge.pak", std::string(24u << 20, '\0')});
  }
  return entries;
}

// Every file and folder below root, "/"-separated UTF-8 paths (folders end in "/"), with the files' content.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(item.path(), root).generic_string();
    if (item.is_directory()) tree[relative + "/"] = "";
    else tree[relative] = test::readFile(item.path());
  }
  return tree;
}

class InstallEndToEnd : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    // Fixes the process's own path and arguments, as if the program had been started from this
    // path.
    const char* program[] = {"C:\\Downloads\\TessaluneSetup.exe"};
    platform::setProcessArguments(1, program);
    // The sample setup program pauses this many seconds before each of its five progress steps,
    // about 1.5 s in all. This gives the manager time to report while the setup program runs.
    setenv("TESSALUNE_SETUP_STEP", "0.3", 1);
    driveRoot_ = drive_.path();
    if (GetParam().smallDrive) {
      driveRoot_ = drive_ / "small";
      fs::create_directories(driveRoot_);
      // The small drive is 4 MiB; when it cannot be mounted, the test is skipped with the returned
      // reason.
      if (const std::string why = test::mountSmallDrive(driveRoot_, 4 << 20); !why.empty()) GTEST_SKIP() << why;
      mounted_ = true;
    }
    // Drive E: maps onto driveRoot_, so kInstallFolder names the same folder as installFolder().
    ASSERT_TRUE(test::mapDrive(L'E', driveRoot_));
    fs::create_directories(gamesFolder());
    fs::create_directories(installFolder());  // the window creates it before resolving the packages
  }
  void TearDown() override {
    unsetenv("TESSALUNE_SETUP_STEP");
    setExtraCaBundle("");
    // Restores the working folder, which the failing-helper variant changes.
    fs::current_path(originalFolder_);
    if (mounted_) test::unmountSmallDrive(driveRoot_);
  }

  fs::path gamesFolder() const { return driveRoot_ / "Games"; }
  fs::path installFolder() const { return gamesFolder() / "Tessa lune"; }
  static constexpr const wchar_t* kInstallFolder = L"E:\\Games\\Tessa lune";

  // Publishes the sample setup program with the variant's game archive and serves it.
  void publishAndServe(Archive kind) {
    // The game archive is rewritten after the samples are made. Any damage happens before
    // publishing, so the published digest describes the damaged bytes.
    samples_ = release::makeSamplePackages(work_ / "samples");
    release::writeZipArchive(samples_.gameArchive, archiveEntries(kind));
    if (kind == Archive::Corrupt) {
      // Damage the deflated data of the big level file; the published digest is of the damaged file, so only
      // unpacking can tell.
      std::string bytes = test::readFile(samples_.gameArchive);
      // Flips 64 bytes, starting 60 bytes past the first occurrence of the entry's name.
      const size_t at = bytes.find("mirabo/data/levels/level1.dat") + 60;
      for (size_t i = at; i < at + 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
      test::writeFile(samples_.gameArchive, bytes);
    } else if (kind == Archive::Truncated) {
      std::string bytes = test::readFile(samples_.gameArchive);
      // Keeps only the first half of the archive.
      test::writeFile(samples_.gameArchive, bytes.substr(0, bytes.size() / 2));
    }
    // The server is created before publishing, because the request's base URL comes from it.
    server_ = std::make_unique<release::ReleaseServer>(release::ReleaseServerOptions{work_ / "site"});
    release::PublishRequest request;
    request.baseUrl = server_->url("/packages");
    request.setupProgram = samples_.setupProgram;
    request.gameArchive = samples_.gameArchive;
    request.outputDir = work_ / "site";
    release::publishRelease(request);
    // Makes the downloader accept the loopback server's certificate; TearDown clears this again.
    setExtraCaBundle(server_->caFile().string());
  }

  size_t packageGets(const std::string& name) {
    size_t count = 0;
    // Only GET requests count, so a package counts as downloaded only when its bytes were asked
    // for.
    for (const auto& r : server_->requestsFor("/packages/" + name)) count += r.method == "GET";
    return count;
  }

  test::TempDir work_{"install-e2e"}, drive_{"drive"};
  fs::path driveRoot_;
  // Captured when the fixture is constructed, before SetUp or any test changes the working folder.
  fs::path originalFolder_ = fs::current_path();
  bool mounted_ = false;
  release::SamplePackages samples_;
  std::unique_ptr<release::ReleaseServer> server_;
};

TEST_P(InstallEndToEnd, InstallsFromTheReleaseServer) {
  const Variant& variant = GetParam();
  publishAndServe(variant.archive);
  const std::string gameName = samples_.gameArchive.filename().string();
  const std::string setupName = samples_.setupProgram.filename().string();
  const std::string gameBytes = test::readFile(samples_.gameArchive);

  // The packages are placed in the games folder, beside the installation folder. A damaged game
  // package gets a ".cfg" file next to it, which must be gone at the end.
  if (variant.onDisk != OnDisk::Nothing) {
    fs::copy_file(samples_.setupProgram, gamesFolder() / setupName);
    test::writeFile(gamesFolder() / gameName, variant.onDisk == OnDisk::BothValid ? gameBytes : "not the archive");
    if (variant.onDisk == OnDisk::GameDamaged) test::writeFile(gamesFolder() / (gameName + ".cfg"), "{}");
  }
  if (variant.failingHelper) {
    // A helper that ends at once without leaving anything behind: the manager must fall back to its own engine.
    fs::copy_file(TL_FAILING_HELPER, work_ / "InstallerHelper.exe");
    // Changes the working folder to where the helper was copied.
    ASSERT_TRUE(platform::setCurrentFolder(platform::toWindowsPath(work_.path())));
  }
  if (variant.network == Network::DropsTwice) {
    release::Fault drop;
    // Each of the first two transfers of the game package is cut after 1000 bytes.
    drop.dropAfterBytes = 1000;
    drop.times = 2;
    server_->setFault("/packages/" + gameName, drop);
  } else if (variant.network == Network::GiveUpThenRestart) {
    release::Fault down;  // no byte gets through until the restart
    // Every request for the game package gets status 503 until the fault is replaced.
    down.errorStatus = 503;
    server_->setFault("/packages/" + gameName, down);
  } else if (variant.network == Network::SlowThenCancel) {
    release::Fault slow;
    // At 2000 bytes per second, the download is still running when the test cancels it.
    slow.bytesPerSecond = 2000;
    server_->setFault("/packages/" + gameName, slow);
  }

  // The window is declared before the manager and outlives it, because the manager is reset
  // explicitly further down.
  StandInWindow window(variant.retryDamaged);
  auto manager = std::make_unique<InstallMan>(buildEnvironmentTable(EndpointHosts::allOn(
      "127.0.0.1:" + std::to_string(server_->port()))));
  window.attach(manager.get());
  manager->computeRequiredSpace();
  ASSERT_TRUE(manager->resolvePackages(kInstallFolder));
  manager->setTaskCallback(&window);
  manager->setStateCallback(&window);
  manager->startInstallThread(kInstallFolder);

  // After about 500 ms at 2000 bytes per second, roughly 1000 bytes are on their way when stop()
  // is called.
  if (variant.network == Network::SlowThenCancel) {
    ASSERT_TRUE(window.waitFor([&] { return packageGets(gameName) > 0; }));
    std::this_thread::sleep_for(500ms);  // some bytes on the way; not a measurement
    manager->stop();
  } else if (variant.network == Network::GiveUpThenRestart) {
    // The window gives up; the user's retry then starts again, and a dropped connection on the way is retried
    // automatically, which a stopped engine would never do.
    ASSERT_TRUE(window.waitFor([&] { return window.gaveUp(); }));
    // The restarted run meets one cut connection; a rise in the error count proves that an error
    // came after the restart.
    release::Fault dropOnce;
    dropOnce.dropAfterBytes = 1000;
    dropOnce.times = 1;
    server_->setFault("/packages/" + gameName, dropOnce);
    const int errorsBefore = window.networkErrors();
    window.restart(kInstallFolder);
    ASSERT_TRUE(window.waitForEnd());
    EXPECT_GT(window.networkErrors(), errorsBefore);
    manager->stop();
  } else if (variant.outcome == Outcome::NotInstalled) {
    // In the declined case, the run is stopped once the answer has reached the manager, since no
    // end report is awaited.
    ASSERT_TRUE(window.waitFor([&] { return window.answered(); }));
    manager->stop();
  } else {
    ASSERT_TRUE(window.waitForEnd());
    manager->stop();
  }
  // Shutting the window first drops queued UI tasks, so none of them can call the manager after it
  // is reset.
  window.shutdown();
  const std::vector<Event> all = window.events();
  manager.reset();
  std::vector<Event> events;  // the progress sequence, without the question
  std::copy_if(all.begin(), all.end(), std::back_inserter(events),
               [](const Event& e) { return e.kind != Event::CheckFileError; });

  const auto finished = std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Finished; });
  const auto failed = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Failed; });
  const fs::path game = gamesFolder() / gameName;
  const fs::path setup = gamesFolder() / setupName;

  switch (variant.outcome) {
    case Outcome::Installed: {
      ASSERT_EQ(finished, 1);
      ASSERT_EQ(failed, events.end()) << platform::toUtf8(failed->reason);
      // Reports in order: download 0..90, 90, setup 90..95, 95, one report per entry 95..100, 100, finished.
      size_t i = 0;
      uint32_t last = 0;
      for (; i < events.size() && events[i].kind == Event::Download; ++i) {
        EXPECT_LE(events[i].percent, 90u);
      }
      ASSERT_GE(i, 1u);
      EXPECT_EQ(events[i - 1].percent, 90u);
      const size_t entries = archiveEntries(variant.archive).size();
      // Reserves room for the 90 install report, at least one report while the setup program runs,
      // both 95s, the entry reports, the 100 and finished, so that the indexes below stay in
      // range.
      ASSERT_GE(events.size(), i + 3 + entries + 2);
      EXPECT_EQ(events[i].kind, Event::Install);
      EXPECT_EQ(events[i].percent, 90u);
      const size_t tail = events.size() - 2 - entries;  // postInstall's 95, then one report per entry
      // Every report except the final finished one must be an install report and must never go
      // down. Reports before the second 95 stay at or below 95.
      for (size_t k = i; k < events.size() - 1; ++k) {
        ASSERT_EQ(events[k].kind, Event::Install) << k;
        EXPECT_GE(events[k].percent, last) << k;
        last = events[k].percent;
        if (k < tail - 1) {
          EXPECT_LE(events[k].percent, 95u) << k;
        }
        if (k >= tail && k < events.size() - 2) {
          EXPECT_LT(events[k].percent, 100u) << k;
        }
      }
      EXPECT_EQ(events[tail - 2].percent, 95u);  // the setup program has ended
      EXPECT_EQ(events[tail - 1].percent, 95u);
      EXPECT_GE(tail - 2, i + 1) << "no report while the setup program ran";
      EXPECT_EQ(events[events.size() - 2].percent, 100u);
      EXPECT_EQ(events.back().kind, Event::Finished);

      // The installation: "game" holds exactly the archive's content under the names it was given.
      std::map<std::string, std::string> expected;
      expected["Launcher.exe"] = release::sampleLauncherProgram();
      expected["config/system/.cps"] = "360manage_cpt";
      for (const auto& entry : release::sampleGameEntries()) {
        std::string path = entry.path;
        // Archive paths under "mirabo/" (7 characters) are installed under "game/"; other paths
        // keep their names.
        if (path.rfind("mirabo/", 0) == 0) path = "game/" + path.substr(7);
        expected[path] = entry.data;
      }
      std::map<std::string, std::string> actual = treeOf(installFolder());
      for (auto it = actual.begin(); it != actual.end();) {
        // Folders the archive creates without listing them are fine; compare the listed ones and every file.
        if (it->first.back() == '/' && !expected.count(it->first)) it = actual.erase(it);
        else ++it;
      }
      EXPECT_EQ(actual, expected);
      // "360manage_cpt" is 13 characters long.
      EXPECT_EQ(test::readFile(installFolder() / "config" / "system" / ".cps").size(), 13u);
      // Packages and their resume files are gone.
      for (const auto& item : fs::directory_iterator(gamesFolder())) {
        EXPECT_EQ(item.path().filename(), "Tessa lune") << item.path();
      }
      break;
    }
    case Outcome::Failed:
      EXPECT_EQ(finished, 0);
      ASSERT_NE(failed, events.end());
      EXPECT_NE(failed->reason.find(variant.reasonPart), std::wstring::npos) << platform::toUtf8(failed->reason);
      EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                               [](const Event& e) { return e.kind == Event::Install && e.percent == 100; }));
      // The packages stay for a retry, and nothing was written outside the installation folder.
      EXPECT_EQ(test::readFile(game), gameBytes);
      EXPECT_TRUE(fs::exists(setup));
      EXPECT_FALSE(fs::exists(gamesFolder() / "escaped.txt"));
      EXPECT_FALSE(fs::exists(driveRoot_ / "escaped.txt"));
      break;
    case Outcome::NotInstalled:
      EXPECT_EQ(finished, 0);
      EXPECT_EQ(failed, events.end());
      // The package file, whether damaged or partly downloaded, is not left behind, and nothing
      // was unpacked.
      EXPECT_FALSE(fs::exists(installFolder() / "game"));
      EXPECT_FALSE(fs::exists(game));
      break;
  }

  if (variant.onDisk == OnDisk::BothValid) {
    // Both packages on disk were accepted, so neither was fetched.
    EXPECT_EQ(packageGets(gameName) + packageGets(setupName), 0u);
  }
  if (variant.onDisk == OnDisk::GameDamaged) {
    // The damaged game package triggers exactly one question, while the valid setup package is
    // never fetched.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Event& e) { return e.kind == Event::CheckFileError; }), 1);
    EXPECT_EQ(packageGets(setupName), 0u);
    // Downloaded again only after a retry answer (in as many requests as the engine has segments).
    EXPECT_EQ(packageGets(gameName) > 0, variant.retryDamaged);
    EXPECT_FALSE(fs::exists(gamesFolder() / (gameName + ".cfg")));
  }
  if (variant.network == Network::DropsTwice) {
    EXPECT_GE(window.networkErrors(), 1);
  }
  if (variant.failingHelper) {
    // The helper was started: its run record is expected in the folder it was copied to.
    EXPECT_TRUE(fs::exists(work_ / "helper-runs.txt"));
  }
}

// Each variant's name becomes its test name, and the fields are filled by position. Each failure
// text part must appear within the reported reason. Only the drive-filling variant uses the small
// drive.
INSTANTIATE_TEST_SUITE_P(
    Variants, InstallEndToEnd,
    testing::Values(
        Variant{"Fresh"},
        Variant{"BothPackagesOnDisk", Archive::Sample, OnDisk::BothValid},
        Variant{"DamagedPackageRetried", Archive::Sample, OnDisk::GameDamaged},
        Variant{"DamagedPackageDeclined", Archive::Sample, OnDisk::GameDamaged, Network::Fine, false, false, false,
                Outcome::NotInstalled},
        Variant{"CancelWhileDownloading", Archive::Sample, OnDisk::Nothing, Network::SlowThenCancel, false, true,
                false, Outcome::NotInstalled},
        Variant{"DroppedConnectionsRetried", Archive::Sample, OnDisk::Nothing, Network::DropsTwice},
        Variant{"GaveUpThenRetriedByTheUser", Archive::Sample, OnDisk::Nothing, Network::GiveUpThenRestart},
        Variant{"HelperFailsBuiltinTakesOver", Archive::Sample, OnDisk::Nothing, Network::Fine, true},
        Variant{"UnsafeArchive", Archive::Unsafe, OnDisk::Nothing, Network::Fine, false, true, false, Outcome::Failed,
                L"不安全"},
        Variant{"CorruptArchive", Archive::Corrupt, OnDisk::Nothing, Network::Fine, false, true, false,
                Outcome::Failed, L"已损坏"},
        Variant{"TruncatedArchive", Archive::Truncated, OnDisk::Nothing, Network::Fine, false, true, false,
                Outcome::Failed, L"已损坏"},
        Variant{"DriveFillsUp", Archive::LargerThanDrive, OnDisk::Nothing, Network::Fine, false, true, true,
                Outcome::Failed, L"磁盘空间不足"}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tl
