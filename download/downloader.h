#pragma once
// The built-in download engine: splits a file into byte-range segments fetched in parallel into a preallocated
// temporary file, keeps a resume file beside the target, retries failed segments when the owner allows it, and
// moves the finished file to its name.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_interfaces.h"
#include "download/download_state.h"
#include "download/prefix_hasher.h"
#include "platform/files.h"

namespace tl {

class Downloader : public IDownload, public IDownloadCallBack {
 public:
  // Starts a thread running `body`; throws std::system_error when it cannot, as std::thread does.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // `processors` replaces the system's processor count when not 0 (tests, tools); `startThread` replaces
  // std::thread when set (tests).
  Downloader(IDownloadCallBack* report, IDownloadStateCallBack* stateReport, unsigned processors = 0,
             ThreadStarter startThread = {});
  // Stops the running transfers, then waits for every thread of the engine.
  ~Downloader() override;
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Plans new downloads in exactly `count` segments (1 to 9) when the server honours ranges, instead of by
  // processor count and size; 0 restores the plan. For tools that compare connection counts; call before Download.
  void setSegmentCount(unsigned count) { segmentCount = count; }
  // A connection whose segment is done takes over the end of the segment that would finish last at its
  // connection's pace, when that one has more than this many bytes left (0: never); the two connections then
  // share its rest by their paces. Default 4 MiB.
  void setSplitThreshold(uint64_t bytes) { splitThreshold = bytes; }
  // Whether new downloads digest the file while it arrives, to offer the digest when done (default on).
  void setHashing(bool on) { hashing = on; }
  // Whether the file's bytes are made durable before each resume-file save (default on; off only to measure
  // what it costs).
  void setDurableSaves(bool on) { durableSaves = on; }

  // IDownload. The owner's thread calls these, never an engine callback.
  // A download that cannot start (its temporary file cannot be prepared, a thread cannot be started) reports
  // OnDownloadError and leaves nothing running; Continue(true) then starts it again.
  void Download(const std::string& url, const std::wstring& path, uint64_t size) override;
  void Stop() override;
  // After a failed attempt: true retries; false lets failed segments end. After OnDownloadError, true tries
  // again what failed: the whole download, or the final rename of a complete file.
  void Continue(bool retry) override;
  int GetWorkerCount() override;
  std::optional<std::string> offeredDigest(const std::wstring& path) override;

  // IDownloadCallBack, as the segment workers use it.
  void OnStart(const std::string& name) override;
  void OnProgressPercent(int percent, unsigned int bytesPerSecond, const std::string& path) override;
  // Reports the file's total to the owner. Within one Download the reported total never decreases: bytes
  // fetched again (a segment without ranges starts over) count once they pass what was reported before.
  void OnProgress(uint64_t bytes, const std::string& name) override;
  void OnFinish(const std::string& name) override;

  // Fills `out` from a resume file and makes it the current state; false when it cannot be used.
  [[nodiscard]] bool LoadState(const std::wstring& cfgPath, DownloadState& out);
  // Writes the current state to its resume file. Called with progressMutex held: takes a copy of the text and
  // leaves the writing to the saving thread, which first makes the data the text records durable.
  void SaveState();

 private:
  // What a finalizing thread needs, so that it never reads a state a later download replaces.
  struct FinalizeJob {
    std::shared_ptr<DownloadWriter> writer;
    std::shared_ptr<PrefixHasher> hasher;
    uint64_t size = 0;
    std::wstring dst;
    std::string narrowDst;
  };
  // The arguments of a download that could not run, for the owner's retry.
  struct DownloadRequest {
    std::string url;
    std::wstring path;
    uint64_t size = 0;
  };

  void RangeThread(const std::string& url, th_info* info);
  [[nodiscard]] bool takeOverStraggler(th_info* info);
  void FinalizeThread(FinalizeJob job);
  [[nodiscard]] bool startSegmentThread(const std::string& url, range_info* segment);  // threadsMutex held
  void startFinalizer(FinalizeJob job);
  void fallBackToSingleSegment(const std::string& url, th_info* own);
  void retireSegmentThreads(bool cancel);
  void joinFinalizers();
  void segmentThreadEnded();
  void downloadFailed(DownloadRequest request);
  void waitForAnswer(uint64_t seen, const RangeWorker& worker);
  void pauseBeforeRetry(const RangeWorker& worker);
  void reportDownloadError();
  void saveLoop();
  void waitForSaves();
  void stopSaver();

  // A resume-file text waiting for the saving thread.
  struct PendingSave {
    std::wstring cfgPath;
    std::wstring temporaryPath;
    std::string text;
    std::shared_ptr<DownloadWriter> writer;
  };
  // A digest computed while downloading, and the finished file it belongs to.
  struct DigestOffer {
    std::string digest;
    platform::FileStamp stamp;
  };

  IDownloadCallBack* report;
  IDownloadStateCallBack* stateReport;
  unsigned processors;
  unsigned segmentCount = 0;
  // Read by segment threads of a download that may still be ending while the owner sets up the next one.
  std::atomic<uint64_t> splitThreshold{uint64_t{4} << 20};
  bool hashing = true;
  bool durableSaves = true;
  std::shared_ptr<PrefixHasher> hasher;  // of the current download (progressMutex)
  std::map<std::wstring, DigestOffer> offers;  // by destination path (offersMutex)
  std::mutex offersMutex;

  std::mutex saveMutex;
  std::condition_variable saveChanged;
  std::optional<PendingSave> pendingSave;  // only the newest text waits (saveMutex)
  bool saving = false;                     // the saving thread is writing one (saveMutex)
  bool saverEnding = false;                // (saveMutex)
  std::thread saver;                       // started with the first save
  ThreadStarter startThread;

  DownloadState state;
  std::string narrowDst;  // the owner's name of the file, made once per download
  std::vector<th_info*> threads;
  std::mutex threadsMutex;
  std::vector<std::unique_ptr<std::thread>> finalizers;  // every finalizing thread, joined by Stop and the destructor
  // What Continue(true) tries again after OnDownloadError (guarded by finalizersMutex, as finalizers).
  std::optional<FinalizeJob> failedFinalize;  // a complete file that could not take its name
  std::optional<DownloadRequest> failedStart;  // a download that could not run
  std::mutex finalizersMutex;
  std::mutex progressMutex;
  std::mutex retryMutex;
  std::condition_variable retryCondition;
  std::atomic<bool> stop{false};
  std::atomic<bool> retryWaited{false};
  std::atomic<bool> retryAllowed{false};
  std::atomic<int> failedAttempts{0};
  unsigned int lastPercent = 0;
  uint64_t reportedTotal = 0;  // the highest total reported for the current download (progressMutex)

  uint64_t answers = 0;      // Continue calls so far (retryMutex); a worker waits for one given after its report
  bool finalizing = false;   // the current file's finalizer was started (progressMutex)
  bool fallingBack = false;  // a segment found that the server ignores ranges (progressMutex)
  std::atomic<int> workerCount{0};

  std::mutex activeMutex;
  std::condition_variable activeChanged;
  int activeSegments = 0;  // segment threads still running
};

}  // namespace tl
