// The helper-process engine with the real aria2 downloader as "InstallerHelper.exe", against the loopback
// release server.
#include "download/aria2_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/drives.h"
#include "platform/encoding.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"
#include "tests/support/environment.h"

namespace tl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Bound for every wait in these tests; a test fails only when it is reached.
constexpr auto kPatience = 120s;  // waiting only; never asserted as a speed

// Reports run on the engine's thread; the test reads them after waiting on `changed`. Everything of a report,
// its hook included, happens under `mutex`, and destruction waits for a report under way: an engine deleted by
// its own report still returns through the recorder.
class Recorder : public IDownloadCallBack, public IDownloadStateCallBack {
 public:
  // Locking once is enough: a record call already holding the mutex runs to its end before the
  // members go.
  ~Recorder() { std::lock_guard<std::mutex> lock(mutex); }
  void OnStart(const std::string&) override {}
  // Percent and path are kept; the transfer rate is dropped.
  void OnProgressPercent(int percent, unsigned int, const std::string& path) override {
    record([&] { progress.emplace_back(percent, path); }, onProgress);
  }
  void OnProgress(uint64_t, const std::string&) override {}
  void OnFinish(const std::string& name) override { record([&] { finished.push_back(name); }, onFinish); }
  void OnNetworkError() override { record([&] { ++networkErrors; }, onNetworkError); }
  void OnNetworkRecovered() override {}
  void OnDownloadError() override { record([&] { ++downloadErrors; }); }
  void OnHelperFailed() override { record([&] { ++helperFailures; }); }

  // Counts each final report of a job; progress is not one. Each job makes at most one of these
  // four reports.
  int outcomes() const { return static_cast<int>(finished.size()) + networkErrors + helperFailures + downloadErrors; }
  // Returns false once kPatience has passed without the count being reached.
  bool waitForOutcomes(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return outcomes() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, std::string>> progress;
  std::vector<std::string> finished;
  int networkErrors = 0;
  int helperFailures = 0;
  int downloadErrors = 0;
  std::function<void()> onNetworkError;  // run on the job's thread, with `mutex` held
  std::function<void()> onFinish;
  std::function<void()> onProgress;

 private:
  // The change and its hook run under one lock before waiters are woken, so a hook such as one
  // deleting the engine has finished by the time a waiter sees the new count.
  void record(const std::function<void()>& change, const std::function<void()>& then = nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    change();
    if (then) then();
    changed.notify_all();
  }
};

// Sets a variable, or unsets it for a null value, and restores the earlier value or its absence
// when destroyed. name_ keeps the pointer, so the name must outlive the object; every use passes a
// literal.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Per test: aria2c is linked as InstallerHelper.exe into a work folder that becomes current, drive
// D: maps onto drive_, and a random package is served from root_ by a loopback server.
class Aria2DownloadTest : public testing::Test {
 protected:
  // 3,000,000 bytes: at 300,000 bytes per second a throttled transfer takes about ten seconds,
  // long enough to stop it half way.
  static constexpr size_t kPackageSize = 3 * 1000 * 1000;

  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the helper here is Linux's aria2c, which a Windows program cannot start and watch; the Linux "
                    "build runs these cases";
#endif
    // Kept for TearDown, since SetUp and the cases of ReportsWhyNoHelperRan change the current
    // folder.
    originalFolder_ = fs::current_path();
    // The engine runs the helper with the current folder as working folder, so the link sits in
    // the folder made current next.
    fs::create_symlink("/usr/bin/aria2c", work_ / "InstallerHelper.exe");
    ASSERT_TRUE(platform::setCurrentFolder(platform::toWindowsPath(work_.path())));
    ASSERT_TRUE(platform::mapDrive(L'D', drive_.path()));
    fs::create_directories(drive_ / "Games");
    // A fixed seed gives the same package bytes on each run.
    package_ = test::randomBytes(kPackageSize, 1234);
    test::writeFile(root_ / "pkg.zip", package_);
    server_ = std::make_unique<release::ReleaseServer>(release::ReleaseServerOptions{root_.path(), ca_.path()});
    // aria2 trusts the loopback CA through its own configuration file, leaving the command line as it is.
    // Saving its control file every second lets a killed helper leave progress behind, as a long run would.
    test::writeFile(config_ / "aria2" / "aria2.conf",
                    "ca-certificate=" + server_->caFile().string() + "\nauto-save-interval=1\n");
  }
  void TearDown() override {
    if (!originalFolder_.empty()) fs::current_path(originalFolder_);
  }

  fs::path hostFile(const std::string& name) const { return drive_ / "Games" / name; }
  // Polls every 20 ms; true once a single GET of the package has sent at least that many bytes,
  // false after kPatience.
  bool waitUntilServerSent(uint64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& request : server_->requestsFor("/pkg.zip")) {
        if (request.method == "GET" && request.bodyBytes >= bytes) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // On the mapped drive, so "D:\Games\pkg.zip" is hostFile("pkg.zip") on the host.
  const std::wstring destination_ = L"D:\\Games\\pkg.zip";
  // Members are initialised in declaration order, and xdg_ below reads config_, so config_ must
  // stay declared first.
  test::TempDir work_{"work"}, drive_{"drive"}, root_{"root"}, ca_{"ca"}, config_{"config"};
  // aria2 looks for aria2.conf under $XDG_CONFIG_HOME/aria2, which SetUp fills in.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string().c_str()};
  fs::path originalFolder_;
  std::string package_;
  std::unique_ptr<release::ReleaseServer> server_;
  Recorder recorder_;
};

TEST_F(Aria2DownloadTest, CompleteDownloadEndsInFinishUnderTheFinalName) {
  CAria2Download engine(&recorder_, &recorder_);
  // No job yet, so no worker.
  EXPECT_EQ(engine.GetWorkerCount(), 0);
  engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(recorder_.waitForOutcomes(1));
  EXPECT_EQ(recorder_.finished, std::vector<std::string>{platform::toAnsi(destination_)});
  EXPECT_EQ(recorder_.networkErrors + recorder_.helperFailures, 0);
  EXPECT_EQ(test::readFile(hostFile("pkg.zip")), package_);
  // The helper writes to the path plus ".downloading" with its control file beside it; a finished
  // job leaves neither behind.
  EXPECT_FALSE(fs::exists(hostFile("pkg.zip.downloading")));
  EXPECT_FALSE(fs::exists(hostFile("pkg.zip.downloading.aria2")));
  // Each readout names the final path, not the temporary one, and none exceeds 100 percent.
  for (const auto& [percent, path] : recorder_.progress) {
    EXPECT_LE(percent, 100);
    EXPECT_EQ(path, platform::toAnsi(destination_));
  }
  EXPECT_EQ(engine.GetWorkerCount(), 1);  // until the next Stop or Download
}

TEST_F(Aria2DownloadTest, ProgressIsReportedWhileTheHelperIsStillDownloading) {
  release::Fault slow;
  // 500,000 bytes per second: about six seconds for the 3,000,000-byte package.
  slow.bytesPerSecond = 500 * 1000;  // a few seconds: the helper prints its readout about once a second
  server_->setFault("/pkg.zip", slow);
  // Held-back output would arrive only when the helper exits, after the server has sent every byte.
  std::optional<uint64_t> sentAtFirstReport;
  size_t reportsBeforeFinish = 0;
  // Records how much the server had sent at the first readout; output held back until exit would
  // put this at the whole package.
  recorder_.onProgress = [&] {
    if (sentAtFirstReport) return;
    uint64_t sent = 0;
    for (const auto& request : server_->requestsFor("/pkg.zip")) sent += request.bodyBytes;
    sentAtFirstReport = sent;
  };
  // The hook runs after the finish is recorded, so this is the number of readouts that came before
  // it.
  recorder_.onFinish = [&] { reportsBeforeFinish = recorder_.progress.size(); };
  CAria2Download engine(&recorder_, &recorder_);
  engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(recorder_.waitForOutcomes(1));
  ASSERT_EQ(recorder_.finished, std::vector<std::string>{platform::toAnsi(destination_)});
  EXPECT_EQ(test::readFile(hostFile("pkg.zip")), package_);
  EXPECT_GE(reportsBeforeFinish, 1u);
  ASSERT_TRUE(sentAtFirstReport.has_value());
  EXPECT_LT(*sentAtFirstReport, kPackageSize);
  EXPECT_LT(recorder_.progress.front().first, 100);
}

TEST_F(Aria2DownloadTest, StoppedHalfWayReportsNetworkErrorAndContinueCompletesFromTheControlFile) {
  release::Fault slow;
  slow.bytesPerSecond = 300 * 1000;
  server_->setFault("/pkg.zip", slow);
  CAria2Download engine(&recorder_, &recorder_);
  engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  // Stopped once half the package has been sent, leaving a partial file and its control file.
  ASSERT_TRUE(waitUntilServerSent(kPackageSize / 2));
  engine.Stop();
  // Stop clears the worker count at once, before the stopped job has reported.
  EXPECT_EQ(engine.GetWorkerCount(), 0);
  ASSERT_TRUE(recorder_.waitForOutcomes(1));
  EXPECT_EQ(recorder_.networkErrors, 1);
  EXPECT_TRUE(recorder_.finished.empty());
  EXPECT_TRUE(fs::exists(hostFile("pkg.zip.downloading.aria2")));
  EXPECT_FALSE(fs::exists(hostFile("pkg.zip")));

  server_->clearFaults();
  // Earlier requests are cleared, so only the continued run's requests are examined below.
  server_->clearRequests();
  engine.Continue(true);
  ASSERT_TRUE(recorder_.waitForOutcomes(2));
  EXPECT_EQ(recorder_.finished, std::vector<std::string>{platform::toAnsi(destination_)});
  EXPECT_EQ(test::readFile(hostFile("pkg.zip")), package_);
  EXPECT_FALSE(fs::exists(hostFile("pkg.zip.downloading.aria2")));
  // The helper went on from where its control file said it stopped (it may also open a plain request first).
  bool continued = false;
  for (const auto& request : server_->requestsFor("/pkg.zip")) {
    // A range that does not start at byte 0 shows the helper resumed from a saved offset.
    continued = continued || (request.method == "GET" && request.range.starts_with("bytes=") &&
                              !request.range.starts_with("bytes=0-"));
  }
  EXPECT_TRUE(continued);
}

TEST_F(Aria2DownloadTest, FailedFinalRenameIsReportedAndContinueRetriesOnlyTheRename) {
  // A non-empty folder at the final path makes the rename fail after the helper has completed.
  fs::create_directories(hostFile("pkg.zip") / "in-the-way");
  CAria2Download engine(&recorder_, &recorder_);
  engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(recorder_.waitForOutcomes(1));
  EXPECT_EQ(recorder_.downloadErrors, 1);
  EXPECT_TRUE(recorder_.finished.empty()) << "the package is not at its path";
  EXPECT_EQ(test::readFile(hostFile("pkg.zip.downloading")), package_);
  // Taken before the retry, to show below that the retry sends no request.
  const size_t requests = server_->requestCount("/pkg.zip");

  // With the obstacle gone, the stored failed rename matches the path, so Continue queues a
  // rename-only job.
  fs::remove_all(hostFile("pkg.zip"));
  engine.Continue(true);
  ASSERT_TRUE(recorder_.waitForOutcomes(2));
  EXPECT_EQ(recorder_.finished, std::vector<std::string>{platform::toAnsi(destination_)});
  EXPECT_EQ(test::readFile(hostFile("pkg.zip")), package_);
  EXPECT_EQ(server_->requestCount("/pkg.zip"), requests) << "the helper did not run again";
}

TEST_F(Aria2DownloadTest, StaleTemporaryFileWithoutControlFileIsDeletedFirst) {
  // Continued as if it were a good start, these bytes would end up in the package.
  test::writeFile(hostFile("pkg.zip.downloading"), std::string(kPackageSize / 3, 'x'));
  CAria2Download engine(&recorder_, &recorder_);
  engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(recorder_.waitForOutcomes(1));
  ASSERT_EQ(recorder_.finished.size(), 1u);
  EXPECT_EQ(test::readFile(hostFile("pkg.zip")), package_);
}

TEST_F(Aria2DownloadTest, ReportsWhyNoHelperRan) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int networkErrors;
    int helperFailures;
  };
  // No helper but a control file: the job counts as interrupted, a network error. A file inside
  // "pkg.zip.downloading" makes it a non-empty folder that cannot be removed: helper failure. A
  // deleted working folder is not a directory: helper failure.
  const std::vector<Case> cases = {
      {"no helper program", [this] { fs::remove(work_ / "InstallerHelper.exe"); }, 0, 1},
      {"no helper program, control file of an earlier run",
       [this] {
         fs::remove(work_ / "InstallerHelper.exe");
         test::writeFile(hostFile("pkg.zip.downloading"), "partial");
         test::writeFile(hostFile("pkg.zip.downloading.aria2"), "control");
       },
       1, 0},
      {"stale temporary file cannot be deleted",
       [this] { test::writeFile(hostFile("pkg.zip.downloading") / "busy", "x"); }, 0, 1},
      {"working folder gone",
       [] {
         const fs::path gone = fs::temp_directory_path() / "tessalune-gone-working-folder";
         fs::create_directories(gone);
         fs::current_path(gone);
         fs::remove(gone);
       },
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per case, so each case's counts start at zero.
    Recorder recorder;
    {
      // Restored each time, because the last case leaves the process in a deleted folder.
      fs::current_path(work_.path());
      fs::remove_all(drive_ / "Games");
      fs::create_directories(drive_ / "Games");
      fs::remove(work_ / "InstallerHelper.exe");
      fs::create_symlink("/usr/bin/aria2c", work_ / "InstallerHelper.exe");
      c.arrange();
      CAria2Download engine(&recorder, &recorder);
      engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
      ASSERT_TRUE(recorder.waitForOutcomes(1));
      // false does nothing: no second job, no second report.
      engine.Continue(false);
    }  // the engine's end waits for its job: nothing can be reported after this
    EXPECT_EQ(recorder.networkErrors, c.networkErrors);
    EXPECT_EQ(recorder.helperFailures, c.helperFailures);
    EXPECT_TRUE(recorder.finished.empty());
    // In no case did a request reach the server.
    EXPECT_EQ(server_->requestCount("/pkg.zip"), 0u);
    fs::remove(work_ / "InstallerHelper.exe");
  }
}

// Processes whose working folder is the given one (the helpers this test started).
int processesWorkingIn(const fs::path& folder) {
  int count = 0;
  std::error_code error;
  // Errors are ignored; a process whose links cannot be read gives empty paths and is not counted.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path() / "exe", ignored) == "/usr/bin/aria2c" &&
        fs::read_symlink(entry.path() / "cwd", ignored) == folder) {
      ++count;
    }
  }
  return count;
}

TEST_F(Aria2DownloadTest, DestroyedDuringADownloadEndsTheHelperAndReportsNothing) {
  release::Fault slow;
  // 100,000 bytes per second keeps the helper busy for about thirty seconds.
  slow.bytesPerSecond = 100 * 1000;
  server_->setFault("/pkg.zip", slow);
  auto engine = std::make_unique<CAria2Download>(&recorder_, &recorder_);
  engine->Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(waitUntilServerSent(1));
  // Canonical, because /proc gives the working folder fully resolved.
  EXPECT_EQ(processesWorkingIn(fs::canonical(work_.path())), 1);
  engine.reset();
  // The destructor waited for the job, whose helper has already been killed by then.
  EXPECT_EQ(processesWorkingIn(fs::canonical(work_.path())), 0);
  // The counts are read under the recorder's lock.
  std::lock_guard<std::mutex> lock(recorder_.mutex);
  EXPECT_EQ(recorder_.outcomes(), 0);
}

TEST_F(Aria2DownloadTest, DestroyedFromInsideItsOwnReport) {
  fs::remove(work_ / "InstallerHelper.exe");
  // No helper but a control file: the job's report is a network error, whose hook deletes the
  // engine on the job's own thread, where the destructor does not wait for that job.
  test::writeFile(hostFile("pkg.zip.downloading.aria2"), "control");
  auto* engine = new CAria2Download(&recorder_, &recorder_);
  std::atomic<bool> deleted{false};
  recorder_.onNetworkError = [&] {
    delete engine;
    deleted = true;
  };
  engine->Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(recorder_.waitForOutcomes(1));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!deleted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(deleted);
}

TEST_F(Aria2DownloadTest, NewDownloadReplacesARunningOne) {
  release::Fault slow;
  slow.bytesPerSecond = 300 * 1000;
  slow.times = 1;
  server_->setFault("/pkg.zip", slow);
  CAria2Download engine(&recorder_, &recorder_);
  engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(waitUntilServerSent(kPackageSize / 4));
  // The second Download stops the first job's helper, and its own job waits for the first to end
  // before starting.
  engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
  ASSERT_TRUE(recorder_.waitForOutcomes(2));
  EXPECT_EQ(recorder_.networkErrors, 1);  // the replaced helper, stopped
  EXPECT_EQ(recorder_.finished, std::vector<std::string>{platform::toAnsi(destination_)});
  EXPECT_EQ(test::readFile(hostFile("pkg.zip")), package_);
}

TEST_F(Aria2DownloadTest, HelperMessagesAreUntranslatedAndTheRestOfTheEnvironmentPasses) {
  // A stand-in helper that writes the environment it was given, makes its (empty) output file and reports
  // completion.
  fs::remove(work_ / "InstallerHelper.exe");
  // The script writes its environment to environment.txt, takes the -d folder and -o file name
  // from its arguments, creates that file empty and prints a completion line.
  test::writeFile(work_ / "InstallerHelper.exe",
                  "#!/bin/sh\n"
                  "printf '%s|%s|%s|%s|%s\\n' \"${LC_ALL-unset}\" \"$LC_MESSAGES\" \"$LANGUAGE\" \"$LC_TIME\" "
                  "\"$TL_PROBE\" > environment.txt\n"
                  "while [ $# -gt 0 ]; do case \"$1\" in -d) dir=$2; shift;; -o) out=$2; shift;; esac; shift; done\n"
                  ": > \"$dir/$out\"\n"
                  "echo '(OK):download completed.'\n");
  struct Case {
    const char* lcAll;
    const char* lcTime;
    std::string expected;
  };
  // LC_MESSAGES and LANGUAGE become "C"; LANGUAGE's "de:en" is not kept. An unset LC_ALL stays
  // unset, while a set one is emptied and its value, e.g. "de_DE.UTF-8", goes to LC_TIME; TL_PROBE
  // passes unchanged.
  const std::vector<Case> cases = {
      {nullptr, "fr_FR.UTF-8", "unset|C|C|fr_FR.UTF-8|kept\n"},
      {"de_DE.UTF-8", nullptr, "|C|C|de_DE.UTF-8|kept\n"},
  };
  ScopedEnv probe("TL_PROBE", "kept");
  ScopedEnv language("LANGUAGE", "de:en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lcAll ? c.lcAll : "no LC_ALL");
    ScopedEnv lcAll("LC_ALL", c.lcAll);
    ScopedEnv lcTime("LC_TIME", c.lcTime);
    Recorder recorder;
    {
      CAria2Download engine(&recorder, &recorder);
      engine.Download(server_->url("/pkg.zip"), destination_, kPackageSize);
      ASSERT_TRUE(recorder.waitForOutcomes(1));
    }
    EXPECT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(test::readFile(work_ / "environment.txt"), c.expected);
  }
}

}  // namespace
}  // namespace tl
