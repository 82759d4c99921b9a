// The install manager's run: the engine choice, the install worker with its two waits, progress, retries and
// the engine switch.
#include <exception>

#include "download/aria2_download.h"
#include "download/downloader.h"
#include "install/install_man.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/winpath.h"

namespace tl {
namespace {

constexpr uint64_t kReportInterval = 300;  // ms between two progress reports, across both kinds

// Keeps the file name of a backslash path: "D:\Games\game.zip" gives "game.zip", and a path
// without a backslash comes back whole. Records are matched to engine reports by this name.
std::string afterLastBackslash(const std::string& path) {
  const size_t separator = path.find_last_of('\\');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Download progress fills only 0–90 percent: 300 of 600 bytes gives 50 × 0.9 = 45. A zero total
// reports 0 instead of dividing by it.
uint32_t downloadPercent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  return static_cast<uint32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total) * 0.9);
}

}  // namespace

// Stops the worker first, so no thread is still using the engine when it is destroyed under the
// engine lock.
InstallMan::~InstallMan() {
  stop();
  std::lock_guard lock(engineMutex_);
  engine.reset();
}

// Picks the built-in Downloader when it is forced or InstallerHelper.exe is absent from the
// current folder, otherwise the helper-based engine, and swaps it in under the engine lock.
void InstallMan::createDownloadEngine() {
  std::unique_ptr<IDownload> next;
  const bool helperPresent =
      platform::fileExists(platform::winpath::join(platform::currentFolder(), L"InstallerHelper.exe"));
  if (useBuiltinDownloader || !helperPresent) {
    next = std::make_unique<Downloader>(this, this);
  } else {
    next = std::make_unique<CAria2Download>(this, this);
  }
  std::unique_ptr<IDownload> previous;
  {
    std::lock_guard lock(engineMutex_);
    previous = std::move(engine);
    engine = std::move(next);
    // A fresh engine counts as unused, so startInstallThread keeps it until a run has downloaded
    // with it.
    engineUsed_ = false;
  }
  previous.reset();  // outside the lock: its threads may still report while it ends
}

bool InstallMan::workerRunning() { return workerThread != nullptr; }

void InstallMan::startInstallThread(const std::wstring& installFolder) {
  if (workerThread) {
    // The previous run has ended (the window starts a new one only then); collect its thread.
    if (workerThread->joinable()) workerThread->join();
    workerThread.reset();
  }
  // An engine that served an earlier run is replaced before the next one.
  if (engineUsed_) createDownloadEngine();
  // A cancel left over from stop() or a refused retry must be cleared, or the new worker would
  // leave its loop at once.
  cancelRequested.exchange(false);
  try {
    workerThread = std::make_unique<std::thread>(&InstallMan::installWorker, this, installFolder);
  } catch (const std::exception&) {
    reportFailure(L"无法启动安装");
  }
}

// The counter is raised under waitMutex before both waits are notified, so a worker about to wait
// either sees the cancel in its predicate or is already waiting and gets woken.
void InstallMan::stop() {
  cancelRequested.exchange(true);
  {
    std::lock_guard lock(waitMutex);
    ++downloadSignals_;
  }
  downloadDone.notify_all();
  checkAnswered.notify_all();
  if (workerThread) {
    if (workerThread->joinable()) workerThread->join();
    workerThread.reset();
  }
}

// With no engine switch pending (helper still allowed, or the built-in engine already active), the
// answer goes to the engine's Continue. Once OnHelperFailed has forced the built-in engine while
// the helper engine runs, the worker is stopped, joined and restarted on a new engine with the
// same folder.
void InstallMan::retryDownload(bool retry) {
  IDownload* current = nullptr;
  bool builtin = false;
  {
    std::lock_guard lock(engineMutex_);
    current = engine.get();
    builtin = dynamic_cast<Downloader*>(current) != nullptr;
  }
  if (!useBuiltinDownloader || builtin) {
    if (current != nullptr) current->Continue(retry);
    return;
  }
  // The helper has failed: the run starts again on the built-in engine, skipping what is already on disk.
  cancelRequested.exchange(true);
  // Wakes the worker from its download wait so it sees the cancel and ends before the join.
  wakeDownloadWait();
  if (workerThread) {
    if (workerThread->joinable()) workerThread->join();
    workerThread.reset();
  }
  createDownloadEngine();
  cancelRequested.exchange(false);
  try {
    workerThread = std::make_unique<std::thread>(&InstallMan::installWorker, this, installDir);
  } catch (const std::exception&) {
    reportFailure(L"无法启动安装");
  }
}

// Refusing cancels the run. Either answer raises checkAnswers_ to end the worker's wait; with
// cancel set, the worker then stops the engine and returns.
void InstallMan::answerCheckFileError(bool retry) {
  if (!retry) cancelRequested.exchange(true);
  {
    std::lock_guard lock(waitMutex);
    ++checkAnswers_;
  }
  checkAnswered.notify_all();
}

int InstallMan::engineWorkerCount() {
  std::lock_guard lock(engineMutex_);
  return engine ? engine->GetWorkerCount() : 0;
}

// Counts only records flagged downloaded, at full size; a package still arriving adds nothing
// here, and the progress callbacks add its share on top.
uint64_t InstallMan::downloadedBytes() {
  std::lock_guard lock(packagesMutex);
  uint64_t sum = 0;
  for (const PackageRecord& package : packages) {
    if (package.downloaded) sum += package.size;
  }
  return sum;
}

void InstallMan::wakeDownloadWait() {
  {
    std::lock_guard lock(waitMutex);
    ++downloadSignals_;
  }
  downloadDone.notify_all();
}

// seen is the counter read before the download started, so a finish signalled at any point after
// that still ends the wait.
void InstallMan::waitForDownload(uint64_t seen) {
  std::unique_lock lock(waitMutex);
  downloadDone.wait(lock, [&] { return downloadSignals_ != seen || cancelRequested.load(); });
}

void InstallMan::reportFailure(const std::wstring& reason) {
  if (ITaskCallback* callback = taskCallback.load()) callback->OnInstallFailed(reason);
}

void InstallMan::reportDownloadProgress(uint32_t percent, uint32_t bytesPerSecond) {
  if (ITaskCallback* callback = taskCallback.load()) callback->OnDownloadProgress(percent, bytesPerSecond);
}

// Downloads each pending package in turn, verifies them all, and after failures asks the user and
// repeats with only the failed ones; only a fully verified set goes on to postInstall.
void InstallMan::installWorker(std::wstring dir) {
  try {
    installDir = dir;
    if (dir.empty()) return;
    // A snapshot to walk while the callbacks update the downloaded flags in packages under
    // packagesMutex.
    std::vector<PackageRecord> pending = packages;
    bool verified = false;

    while (!cancelRequested.load()) {
      for (const PackageRecord& package : pending) {
        if (cancelRequested.load()) break;
        // A file already on disk is not downloaded again; its record is found by file name and
        // flagged so progress counts it.
        if (platform::fileExists(package.localPath)) {
          const std::string name = afterLastBackslash(platform::toAnsi(package.localPath));
          std::lock_guard lock(packagesMutex);
          for (PackageRecord& record : packages) {
            if (record.name == name) {
              record.downloaded = true;
              break;
            }
          }
          continue;
        }
        uint64_t seen = 0;
        {
          std::lock_guard lock(waitMutex);
          seen = downloadSignals_;
        }
        IDownload* current = nullptr;
        {
          std::lock_guard lock(engineMutex_);
          current = engine.get();
          // Marks the engine as used so that the next startInstallThread replaces it.
          engineUsed_ = true;
        }
        current->Download(package.url, package.localPath, package.size);
        waitForDownload(seen);
      }

      std::vector<PackageRecord> failed;
      for (const PackageRecord& package : pending) {
        if (cancelRequested.load()) break;
        if (verifyPackageMd5(package.localPath, package.md5)) continue;
        if (!removePackageFiles(package)) {
          // Downloading it again would only meet the same file; the user has to free it first.
          reportFailure(L"无法删除已损坏的安装包");
          cancelRequested.exchange(true);
          break;
        }
        failed.push_back(package);
        std::lock_guard lock(packagesMutex);
        for (PackageRecord& record : packages) {
          // Matched by local path, unlike the name match above, so the flag clears on the exact
          // failed file.
          if (record.localPath == package.localPath) record.downloaded = false;
        }
      }
      if (cancelRequested.load()) break;
      if (failed.empty()) {
        verified = true;
        break;
      }

      // The answer arrives through answerCheckFileError on another thread; the count is read
      // before asking so an early answer is not missed.
      if (ITaskCallback* callback = taskCallback.load()) {
        uint64_t seen = 0;
        {
          std::lock_guard lock(waitMutex);
          seen = checkAnswers_;
        }
        callback->OnCheckFileError();
        std::unique_lock lock(waitMutex);
        checkAnswered.wait(lock, [&] { return checkAnswers_ != seen || cancelRequested.load(); });
      } else {
        break;  // nobody can answer: nothing is installed
      }
      pending = std::move(failed);
      // Resetting the tick makes the next OnProgress only record a new speed baseline, counted
      // from the bytes still verified.
      lastReportTick = 0;
      lastReportedBytes = downloadedBytes();
    }

    // A run that ends unverified, by cancel or with no callback to ask, stops the engine and
    // installs nothing.
    if (!verified || cancelRequested.load()) {
      std::lock_guard lock(engineMutex_);
      if (engine) engine->Stop();
      return;
    }
    // Both kinds of progress are set to 90, the ceiling downloadPercent gives downloading.
    reportDownloadProgress(90, 0);
    if (ITaskCallback* callback = taskCallback.load()) callback->OnInstallProgress(90);
    const std::wstring arguments = setupProgramArguments(dir);
    installDirWithSlash = dir + L"\\";
    // postInstall runs on its own thread, but the worker joins it at once, so the worker ends only
    // after it.
    std::thread post(&InstallMan::postInstall, this, arguments, installDirWithSlash);
    post.join();
  } catch (const std::exception&) {
    reportFailure(L"安装过程中发生错误");
  }
}

void InstallMan::OnStart(const std::string&) {}

// Turns an engine's per-file percentage into overall bytes: a 500-byte package at 40 percent adds
// 200 to the finished packages' total; a negative percent counts as 0.
void InstallMan::OnProgressPercent(int percent, unsigned int bytesPerSecond, const std::string& path) {
  const uint64_t now = platform::tickCount();
  if (now - lastReportTick.load() < kReportInterval) return;
  lastReportTick = now;
  uint64_t done = downloadedBytes();
  const std::wstring widePath = platform::fromAnsi(path);
  {
    std::lock_guard lock(packagesMutex);
    for (const PackageRecord& package : packages) {
      if (package.localPath == widePath) {
        const uint64_t share = package.size * static_cast<uint64_t>(percent < 0 ? 0 : percent);
        done += static_cast<uint64_t>(static_cast<double>(share) / 100.0);
        break;
      }
    }
  }
  reportDownloadProgress(downloadPercent(done, totalBytes.load()), bytesPerSecond);
}

// The first call after a reset only records the baseline. Later calls at least 300 ms apart report
// speed as bytes gained per second: 3000 more bytes over 300 ms gives 10000. A count below the
// baseline reports speed 0 instead of wrapping.
void InstallMan::OnProgress(uint64_t bytes, const std::string&) {
  const uint64_t current = downloadedBytes() + bytes;
  const uint32_t percent = downloadPercent(current, totalBytes.load());
  const uint64_t now = platform::tickCount();
  const uint64_t last = lastReportTick.load();
  if (last == 0) {
    lastReportedBytes = current;
    lastReportTick = now;
    return;
  }
  if (now - last < kReportInterval) return;
  const uint64_t previousBytes = lastReportedBytes.load();
  const uint64_t speed = current >= previousBytes ? (current - previousBytes) * 1000 / (now - last) : 0;
  lastReportTick = now;
  lastReportedBytes = current;
  reportDownloadProgress(percent, static_cast<uint32_t>(speed));
}

// Flags the finished package by file name, then ends the worker's wait on it.
void InstallMan::OnFinish(const std::string& name) {
  const std::string fileName = afterLastBackslash(name);
  {
    std::lock_guard lock(packagesMutex);
    for (PackageRecord& record : packages) {
      if (record.name == fileName) {
        record.downloaded = true;
        break;
      }
    }
  }
  wakeDownloadWait();
}

// Network and download-error notices reach the state callback only while the run is not cancelled.
void InstallMan::forwardState(void (IDownloadStateCallBack::*operation)()) {
  IDownloadStateCallBack* callback = stateCallback.load();
  if (callback != nullptr && !cancelRequested.load()) (callback->*operation)();
}

void InstallMan::OnNetworkError() { forwardState(&IDownloadStateCallBack::OnNetworkError); }
void InstallMan::OnNetworkRecovered() { forwardState(&IDownloadStateCallBack::OnNetworkRecovered); }
void InstallMan::OnDownloadError() { forwardState(&IDownloadStateCallBack::OnDownloadError); }

// Later retries go through retryDownload, which now restarts on the built-in engine; the failure
// itself is reported as a network error.
void InstallMan::OnHelperFailed() {
  useBuiltinDownloader = true;
  OnNetworkError();
}

}  // namespace tl
