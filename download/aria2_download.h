#pragma once
// The helper-process download engine: runs "InstallerHelper.exe" (an aria2-compatible downloader) as a hidden
// child with a fixed command line, follows its console output and moves the finished file to its final name.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "download/download_interfaces.h"

namespace tl {

class ThreadPool;

// The process-wide pool the helper jobs run on, created on first use and never destroyed.
ThreadPool& helperThreadPool();

class CAria2Download : public IDownload {
 public:
  // Both interfaces are owned by the caller and outlive the engine; report may be null (then nothing is
  // reported and no result is acted on), stateReport must be set.
  CAria2Download(IDownloadCallBack* report, IDownloadStateCallBack* stateReport);
  // Stops the helper and waits until its job has ended, so nothing is reported once this returns. Called from
  // inside one of the job's own reports, it cannot wait for itself: the job then reports nothing more. Do not
  // destroy the engine while holding a lock that the reports take.
  ~CAria2Download() override;
  CAria2Download(const CAria2Download&) = delete;
  CAria2Download& operator=(const CAria2Download&) = delete;

  // Queues one job on the pool and returns at once. A job still ending from an earlier call is stopped, and the
  // new one waits for it, so two helpers never work on the same files.
  void Download(const std::string& url, const std::wstring& path, uint64_t size) override;
  // Terminates the running helper; its job then reports as for an interrupted download.
  void Stop() override;
  // true: runs the helper again, which continues from its control file; after a finished download whose final
  // rename failed (reported as OnDownloadError), tries only the rename again.
  void Continue(bool retry) override;
  // 1 from the start of a helper until the next Stop or Download, else 0.
  int GetWorkerCount() override;

 private:
  struct Shared;
  struct Job;

  void queueJob(const std::string& url, const std::wstring& path, uint64_t size, bool renameOnly);
  static int DownloadTask(const std::shared_ptr<Job>& job);
  [[nodiscard]] static bool RunHelperProcess(Job& job, const std::wstring& commandLine, const std::wstring& workingDirectory);
  static void ParseHelperOutput(Job& job, const std::string& line);
  static void StopJob(Job& job);  // with shared->mutex held

  IDownloadCallBack* report;
  IDownloadStateCallBack* stateReport;
  std::shared_ptr<Shared> shared;
  // Guarded by shared->mutex: the owner may call in from its own threads and from inside a report.
  std::wstring url;
  std::wstring path;
  uint64_t size = 0;
  std::list<std::shared_ptr<Job>> jobs;  // the current job last; ended ones are dropped on the next Download
};

}  // namespace tl
