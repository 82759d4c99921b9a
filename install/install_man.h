#pragma once
// The process-wide install manager: the environment table and the command line, the package list built from
// the update servers' documents, and the installation itself (download through one engine, verification, the
// platform setup program, unpacking the game, the build's finishing steps), reported to the window.
//
// Threads: the UI thread calls the configuration side, resolvePackages, the set*Callback operations,
// startInstallThread, stop, retryDownload, answerCheckFileError, engineWorkerCount. The engine's threads call the
// IDownloadCallBack and IDownloadStateCallBack operations. The install worker and the post-install thread run
// verifyPackageMd5, removePackageFiles, runSetupProgram, extractPackage and postInstall. Reports to the window
// go out on the worker, post-install and engine threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/environment.h"
#include "config/package_record.h"
#include "download/download_interfaces.h"

namespace tl {

struct ZipEntryReport;

class InstallMan : public IDownloadCallBack, public IDownloadStateCallBack {
 public:
  // The process's manager, created on first use with the process's environment table.
  static InstallMan& instance();

  // A manager on its own table (tests hand in their loopback origins).
  explicit InstallMan(EnvironmentTable table);
  ~InstallMan() override;  // stops a running installation
  InstallMan(const InstallMan&) = delete;
  InstallMan& operator=(const InstallMan&) = delete;

  // Parses the command line afresh (applying the domestic switch, environmentName and the map file name again)
  // and returns the environment's manifest URL, or its patch-list URL; empty when it has none.
  std::string resolveEndpointUrl(bool wantManifest);
  // The first entry named exactly `name`; all fields empty when none is.
  EnvironmentEntry findEnvironment(const std::string& name) const;
  // A path whose file name ends in "_setup.exe" (any case) names a custom game: the map file name is the file
  // name without that ending, case kept. Other paths change nothing.
  void DeriveMapFileName(const std::wstring& path);

  // The configuration step: fetches both documents, rebuilds `packages` (game archive first) and returns the
  // declared sizes plus the resolved total (documents' sizes therefore count twice).
  uint64_t computeRequiredSpace();
  // Appends the platform setup program's record; returns the declared size (0 and no record when rejected).
  uint64_t parseInstallerManifest(const std::string& text);
  // Fetches the patch list and puts the game archive's record first; returns the declared size.
  uint64_t fetchPatchList();
  // As many records as the environment has endpoints, each with a URL and a digest.
  [[nodiscard]] bool isConfigComplete();
  // Places the packages next to `installFolder` (in its parent) and asks the server for unknown sizes; false
  // when the configuration is incomplete, there is nothing to install or a size stays unknown.
  [[nodiscard]] bool resolvePackages(const std::wstring& installFolder);

  const EnvironmentTable& environmentTable() const { return environmentTable_; }

  // --- The installation (UI thread) ---
  void setTaskCallback(ITaskCallback* callback) { taskCallback = callback; }
  void setStateCallback(IDownloadStateCallBack* callback) { stateCallback = callback; }
  // Starts the install worker on the folder. A run after an earlier one gets a fresh engine, so a stopped
  // engine's given-up segments never decide the new run.
  void startInstallThread(const std::wstring& installFolder);
  // Ends the run: wakes every wait of the worker and waits for it (and for a running post-install thread).
  void stop();
  // The window's answer after a network error; switches to the built-in engine once the helper has failed.
  void retryDownload(bool retry);
  // The user's answer to OnCheckFileError: true downloads the damaged packages again, false ends the run.
  void answerCheckFileError(bool retry);
  int engineWorkerCount();
  uint64_t downloadedBytes();
  // Whether a worker has been started and has not been joined yet.
  bool workerRunning();

  // --- Steps of the installation (worker and post-install threads) ---
  bool verifyPackageMd5(const std::wstring& path, const std::string& expectedMd5);
  // Deletes the package and its resume file; false when one of them exists and cannot be deleted.
  [[nodiscard]] bool removePackageFiles(const PackageRecord& package);
  // Unpacks the archive into target (ending in "\") and renames its top folder `from` to `to`. On failure,
  // `failure` (when given) receives the reason for the user.
  bool extractPackage(const std::wstring& archive, const std::wstring& target, const std::string& from,
                      const std::string& to, std::wstring* failure = nullptr);
  void onExtractProgress(const ZipEntryReport& entry);
  // Runs the platform setup program hidden and follows its log (90 to 95); false when it cannot be started.
  bool runSetupProgram(const std::wstring& path, const std::wstring& arguments);
  // "/S /NCRC /L=<flag> /D=<folder>" for the setup program.
  std::wstring setupProgramArguments(const std::wstring& installFolder) const;
  // The body of the post-install thread; installFolder ends in "\".
  void postInstall(const std::wstring& arguments, const std::wstring& installFolder);

  // IDownloadCallBack (engine threads).
  void OnStart(const std::string& name) override;
  void OnProgressPercent(int percent, unsigned int bytesPerSecond, const std::string& path) override;
  void OnProgress(uint64_t bytes, const std::string& name) override;
  void OnFinish(const std::string& name) override;
  // IDownloadStateCallBack (engine threads): forwarded to the window unless the run is being cancelled.
  void OnNetworkError() override;
  void OnNetworkRecovered() override;
  void OnDownloadError() override;
  void OnHelperFailed() override;

  // The build's flags; tests of other builds replace them.
  BuildFlags buildFlags{isProdBuild(), isUatBuild(), isEduBuild()};

  std::string environmentName;  // resolved by the last command-line parse
  std::wstring customGameName;  // the map file name, later the service's download name

  // The custom game, when the map service knows the map file name (its mode is on while the id is set).
  std::wstring customGameId;
  std::wstring customGameIconUrl;
  std::wstring customGameLogoUrl;
  // Asks the map service about the map file name of the command line; on success fills the four fields above,
  // otherwise clears customGameName and leaves the id empty.
  void QueryCustomGame();
  // Writes the custom game's desktop shortcut starting the launcher in `folder`; nothing without a game id.
  void CreateCustomGameShortcut(const std::wstring& folder);

  std::mutex packagesMutex;  // guards the `downloaded` flags once a worker runs
  std::vector<PackageRecord> packages;
  std::atomic<uint64_t> totalBytes = 0;  // sum of the package sizes, set by resolvePackages

  std::atomic<bool> cancelRequested = false;
  std::atomic<bool> useBuiltinDownloader = false;  // the helper engine failed: the built-in one from now on
  std::wstring installDir;
  std::atomic<uint64_t> lastReportedBytes = 0;
  std::atomic<uint64_t> lastReportTick = 0;  // 0: nothing reported since the start or a retry
  std::atomic<uint64_t> gameArchiveSize = 0;
  std::wstring installDirWithSlash;

 private:
  void createDownloadEngine();
  void installWorker(std::wstring dir);
  // Waits until the download generation moves past `seen` or the run is cancelled.
  void waitForDownload(uint64_t seen);
  void wakeDownloadWait();
  void reportFailure(const std::wstring& reason);
  void forwardState(void (IDownloadStateCallBack::*operation)());
  void reportDownloadProgress(uint32_t percent, uint32_t bytesPerSecond);

  std::unique_ptr<std::thread> workerThread;
  std::unique_ptr<IDownload> engine;
  bool engineUsed_ = false;  // handed a download since it was made
  std::mutex engineMutex_;   // the engine pointer against engineWorkerCount during a switch

  std::mutex waitMutex;
  std::condition_variable downloadDone;
  std::condition_variable checkAnswered;
  uint64_t downloadSignals_ = 0;  // OnFinish, stop and engine switches so far (waitMutex)
  uint64_t checkAnswers_ = 0;     // answerCheckFileError calls so far (waitMutex)

  std::atomic<IDownloadStateCallBack*> stateCallback = nullptr;
  std::atomic<ITaskCallback*> taskCallback = nullptr;

  // A fresh cache-breaking number for each document fetch.
  std::string cacheBreaker();

  const EnvironmentTable environmentTable_;
  // Seeded once: reseeding from the clock on every step repeats the same query within one second.
  std::mt19937 random_;
};

}  // namespace tl
