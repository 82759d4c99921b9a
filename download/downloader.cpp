#include "download/downloader.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include <curl/curl.h>

#include "download/download_writer.h"
#include "download/http_transfer.h"
#include "download/range_worker.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace tl {
namespace {

constexpr int kMaxTries = 1;
constexpr int kConnectTimeoutSeconds = 15;
constexpr auto kRetryPause = std::chrono::milliseconds(500);

}  // namespace

Downloader::Downloader(IDownloadCallBack* report, IDownloadStateCallBack* stateReport, unsigned processors,
                       ThreadStarter startThread)
    : report(report), stateReport(stateReport), processors(processors), startThread(std::move(startThread)) {
  if (!this->startThread) {
    this->startThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
  curl_global_init(CURL_GLOBAL_ALL);
}

Downloader::~Downloader() {
  stop = true;
  // Cancelled first: a slow or stalled transfer would otherwise hold the owner here for as long as it lasts.
  retireSegmentThreads(true);
  joinFinalizers();
  stopSaver();
  {
    std::lock_guard lock(progressMutex);
    if (hasher) hasher->abandon();
  }
  hasher.reset();
  curl_global_cleanup();
}

bool Downloader::LoadState(const std::wstring& cfgPath, DownloadState& out) {
  if (!readResumeFile(cfgPath, out)) return false;
  std::lock_guard lock(progressMutex);
  state = out;
  workerCount = static_cast<int>(state.range.size());
  return true;
}

void Downloader::SaveState() {
  std::string text = resumeFileText(state);
  if (text.empty()) return;  // text that cannot be encoded; the download goes on without a resume file
  PendingSave job{resumeFilePath(state.dst), temporaryFilePath(state.dst), std::move(text), state.writer};
  {
    std::lock_guard lock(saveMutex);
    if (!saverEnding) {
      pendingSave = std::move(job);
      if (!saver.joinable()) {
        try {
          saver = std::thread([this] { saveLoop(); });
        } catch (const std::exception&) {
          // Without the thread the save is made here, late for the segments but never lost.
          job = std::move(*pendingSave);
          pendingSave.reset();
          if (!durableSaves || !job.writer || job.writer->flushData()) {
            static_cast<void>(writeResumeFileText(job.cfgPath, job.text));
          }
          return;
        }
      }
    }
  }
  saveChanged.notify_all();
}

void Downloader::saveLoop() {
  std::unique_lock lock(saveMutex);
  for (;;) {
    saveChanged.wait(lock, [&] { return pendingSave.has_value() || saverEnding; });
    if (!pendingSave) return;
    // Requests made while a save is under way are gathered into the next one, so flushes never queue up behind
    // the transfer and the resume file is written as often as the disk allows.
    PendingSave job = std::move(*pendingSave);
    pendingSave.reset();
    saving = true;
    lock.unlock();
    // The data the text records goes to the disk before the text replaces the old one, so after a power loss
    // the resume file never claims bytes the file lacks. Without that, the older text stays: less is resumed.
    const bool positionsMatter = durableSaves && job.writer && platform::fileExists(job.temporaryPath);
    if (!positionsMatter || job.writer->flushData()) {
      // Without a resume file the download goes on; only a later resume would start from less.
      static_cast<void>(writeResumeFileText(job.cfgPath, job.text));
    }
    lock.lock();
    saving = false;
    saveChanged.notify_all();
  }
}

void Downloader::waitForSaves() {
  std::unique_lock lock(saveMutex);
  saveChanged.wait(lock, [&] { return !pendingSave && !saving; });
}

void Downloader::stopSaver() {
  {
    std::lock_guard lock(saveMutex);
    saverEnding = true;
  }
  saveChanged.notify_all();
  if (saver.joinable()) saver.join();
}

std::optional<std::string> Downloader::offeredDigest(const std::wstring& path) {
  std::lock_guard lock(offersMutex);
  const auto offer = offers.find(path);
  if (offer == offers.end()) return std::nullopt;
  const auto now = platform::fileStamp(path);
  if (!now || !(*now == offer->second.stamp)) {
    offers.erase(offer);  // replaced or written since: only its bytes can tell now
    return std::nullopt;
  }
  return offer->second.digest;
}

void Downloader::Download(const std::string& url, const std::wstring& path, uint64_t size) {
  {
    // A new download replaces whatever an earlier one left for a retry.
    std::lock_guard lock(finalizersMutex);
    failedStart.reset();
    failedFinalize.reset();
  }
  {
    std::lock_guard lock(offersMutex);
    offers.erase(path);
  }
  try {
    // Threads of an earlier file that was given up may still be running; none may outlive the state they use.
    retireSegmentThreads(true);
    waitForSaves();  // the resume file read below is the newest

    DownloadState next;
    // A resume file of another target or of another package size would fill this file with foreign bytes.
    bool resume = LoadState(resumeFilePath(path), next) && next.supportResume && !next.range.empty() &&
                  next.dst == path && (size == 0 || next.size == size);
    std::optional<bool> probed;
    std::string validator;
    if (resume && !next.validator.empty()) {
      // Splicing bytes of two versions of the file would pass for a download until the package check: a file
      // the server now names differently starts from zero. A probe that fails leaves it to If-Range.
      const bool ranges = ProbeRangeSupport(url, validator);
      if (!validator.empty() && validator != next.validator) {
        resume = false;
        probed = ranges;
      }
    }
    if (!resume) {
      next = DownloadState{};
      next.dst = path;
      next.url = url;
      next.supportResume = probed ? *probed : ProbeRangeSupport(url, validator);
      next.validator = next.supportResume ? validator : std::string();
      next.size = size;
      next.range = segmentCount != 0 && next.supportResume
                       ? planSegmentsExactly(path, size, segmentCount)
                       : planSegments(path, size, next.supportResume,
                                      processors != 0 ? processors : platform::processorCount());
    }

    next.writer = std::make_shared<DownloadWriter>(temporaryFilePath(next.dst));
    const bool opened = next.writer->Open(next.size);
    if (resume && !next.writer->keptExistingFile()) {
      // The temporary file was recreated, so nothing recorded in it is there any more.
      for (range_info& segment : next.range) {
        segment.bFinished = false;
        segment.seek = 0;
      }
    }
    for (range_info& segment : next.range) {
      // A segment whose bytes are all stored is complete even if the process ended before it was recorded so.
      if (segment.seek >= segment.length) segment.bFinished = true;
    }

    std::shared_ptr<PrefixHasher> fresh;
    if (hashing && opened) {
      try {
        fresh = std::make_shared<PrefixHasher>(temporaryFilePath(next.dst), next.size);
      } catch (const std::exception&) {
        // Without its thread the file is read once it is complete, as it always could be.
      }
    }
    std::shared_ptr<PrefixHasher> previous;
    {
      std::lock_guard lock(progressMutex);
      previous = std::exchange(hasher, std::move(fresh));
      state = std::move(next);
      // Segments added by splitting never move the others: workers hold pointers into this list.
      state.range.reserve(kMaxSegments);
      narrowDst = platform::toAnsi(state.dst);
      finalizing = false;
      fallingBack = false;
      reportedTotal = 0;
      workerCount = static_cast<int>(state.range.size());
    }
    previous.reset();  // its thread ends outside the lock
    if (!opened) {
      downloadFailed({url, path, size});
      return;
    }

    for (range_info& segment : state.range) {
      if (segment.bFinished) OnProgress(0, segment.tmp);
    }
    bool started = false;
    bool failed = false;
    {
      std::lock_guard lock(threadsMutex);
      for (range_info& segment : state.range) {
        if (segment.bFinished) continue;
        if (!startSegmentThread(url, &segment)) {
          failed = true;
          break;
        }
        started = true;
      }
    }
    if (failed) {
      // Segments that never start would leave the file unfinished for good; the retry starts the whole download
      // again, so nothing of this attempt may stay running.
      retireSegmentThreads(true);
      downloadFailed({url, path, size});
      return;
    }
    if (!started) {
      // Writes are unbuffered and each was checked when made: a close can lose nothing of the file.
      static_cast<void>(state.writer->Close());
      OnFinish(state.range.front().tmp);
    }
  } catch (const std::exception&) {
    retireSegmentThreads(true);
    downloadFailed({url, path, size});
  }
}

void Downloader::downloadFailed(DownloadRequest request) {
  {
    std::lock_guard lock(finalizersMutex);
    failedStart = std::move(request);
  }
  reportDownloadError();
}

bool Downloader::startSegmentThread(const std::string& url, range_info* segment) {
  auto info = std::make_unique<th_info>();
  info->worker = std::make_unique<RangeWorker>(this, state.writer, kMaxTries, kConnectTimeoutSeconds);
  info->worker->requireValidator(state.validator);
  info->range = segment;
  {
    std::lock_guard lock(activeMutex);
    ++activeSegments;
  }
  try {
    th_info* started = info.get();
    info->thread = std::make_unique<std::thread>(startThread([this, url, started] { RangeThread(url, started); }));
  } catch (const std::exception&) {
    segmentThreadEnded();
    return false;
  }
  threads.push_back(info.release());
  return true;
}

void Downloader::segmentThreadEnded() {
  {
    std::lock_guard lock(activeMutex);
    --activeSegments;
  }
  activeChanged.notify_all();
}

void Downloader::RangeThread(const std::string& url, th_info* info) {
  struct EndNotice {
    Downloader* self;
    th_info* info;
    ~EndNotice() {
      {
        // No longer fetched by anybody: not a segment to take over from.
        std::lock_guard lock(self->progressMutex);
        info->range = nullptr;
      }
      self->segmentThreadEnded();
    }
  } endNotice{this, info};
  try {
    if (!info->worker) return;
    RangeWorker& worker = *info->worker;
    for (;;) {
      range_info attempt;
      {
        std::lock_guard lock(progressMutex);
        // Without a range the server sends the file from its first byte again.
        if (!info->range->bRange) {
          if (info->range->seek != 0 && hasher) hasher->restart();
          info->range->seek = 0;
        }
        attempt = *info->range;
      }
      if (worker.Run(url, attempt)) {
        if (!worker.cancelled() && takeOverStraggler(info)) continue;
        return;
      }
      if (worker.cancelled()) return;
      if (worker.rangeRefused()) {
        fallBackToSingleSegment(url, info);
        return;
      }
      {
        std::lock_guard lock(progressMutex);
        ++failedAttempts;
        info->range->bFailed = true;
      }
      uint64_t seen = 0;
      {
        std::lock_guard lock(retryMutex);
        seen = answers;
      }
      if (stateReport != nullptr) stateReport->OnNetworkError();
      if (!retryWaited) waitForAnswer(seen, worker);
      pauseBeforeRetry(worker);
      if (!retryAllowed || stop || worker.cancelled()) return;
    }
  } catch (const std::exception&) {
    DownloadRequest request;
    {
      std::lock_guard lock(progressMutex);
      request = {url, state.dst, state.size};
    }
    downloadFailed(std::move(request));
  }
}

bool Downloader::takeOverStraggler(th_info* info) {
  const uint64_t threshold = splitThreshold.load();
  if (threshold == 0) return false;
  std::lock_guard threadsLock(threadsMutex);
  std::lock_guard progressLock(progressMutex);
  if (stop || fallingBack || finalizing) return false;
  if (state.range.size() >= std::min(kMaxSegments, state.range.capacity())) return false;
  // The segment that would end last at its connection's pace; a pace not known yet counts as this one's.
  const double ownRate = std::max(info->worker->pace().value_or(1.0), 1.0);
  th_info* slowest = nullptr;
  double latest = 0;
  for (th_info* other : threads) {
    if (other == info || other->range == nullptr || !other->worker || other->worker->cancelled()) continue;
    const range_info& segment = *other->range;
    if (segment.bFinished || !segment.bRange || segment.seek >= segment.length) continue;
    const uint64_t left = segment.length - segment.seek;
    if (left <= threshold) continue;
    const double rate = other->worker->pace().value_or(ownRate);
    const double ends = rate > 0 ? static_cast<double>(left) / rate : std::numeric_limits<double>::infinity();
    if (ends > latest) {
      latest = ends;
      slowest = other;
    }
  }
  if (slowest == nullptr) return false;
  range_info& segment = *slowest->range;
  const uint64_t left = segment.length - segment.seek;
  // Both connections should end together: the slower one keeps the smaller part.
  const double slowRate = slowest->worker->pace().value_or(ownRate);
  const double share = slowRate / (slowRate + ownRate);
  const uint64_t keep = static_cast<uint64_t>(static_cast<double>(left) * share);
  if (left - keep < threshold / 2) return false;  // too little to be worth a new connection
  const uint64_t kept = slowest->worker->shortenTo(segment.start, segment.seek + keep);
  if (kept >= segment.length) return false;  // its worker has already taken on those bytes
  range_info rest;
  rest.start = segment.start + kept;
  rest.length = segment.length - kept;
  rest.tmp = narrowDst + "_id_" + std::to_string(state.range.size());
  segment.length = kept;
  state.range.push_back(std::move(rest));
  info->range = &state.range.back();
  workerCount = static_cast<int>(state.range.size());
  SaveState();
  return true;
}

void Downloader::waitForAnswer(uint64_t seen, const RangeWorker& worker) {
  std::unique_lock lock(retryMutex);
  // Counting answers means one given between the report and this wait is not missed.
  retryCondition.wait(lock, [&] { return answers > seen || stop || worker.cancelled(); });
  // Only a real answer settles the question; a cancel leaves it open for the next failure.
  if (answers > seen) retryWaited = true;
}

void Downloader::pauseBeforeRetry(const RangeWorker& worker) {
  std::unique_lock lock(retryMutex);
  retryCondition.wait_for(lock, kRetryPause, [&] { return stop || worker.cancelled(); });
}

void Downloader::fallBackToSingleSegment(const std::string& url, th_info* own) {
  {
    std::lock_guard lock(progressMutex);
    if (fallingBack) return;  // another segment found it first and is taking care of it
    fallingBack = true;
  }
  {
    std::lock_guard lock(threadsMutex);
    for (th_info* other : threads) {
      if (other != own && other->worker) other->worker->Cancel();
    }
  }
  {
    std::lock_guard lock(retryMutex);
  }
  retryCondition.notify_all();
  {
    std::unique_lock lock(activeMutex);
    activeChanged.wait(lock, [&] { return activeSegments <= 1 || own->worker->cancelled(); });
  }
  if (own->worker->cancelled() || stop) return;

  bool opened = false;
  int failedBefore = 0;
  DownloadRequest request{url, {}, 0};
  {
    std::lock_guard lock(progressMutex);
    auto writer = std::make_shared<DownloadWriter>(temporaryFilePath(state.dst));
    static_cast<void>(state.writer->Close());  // the file is made anew below
    opened = writer->Open(state.size);
    state.writer = writer;
    // Recorded as a server without ranges: a later start probes again instead of resuming this plan.
    state.supportResume = false;
    state.validator.clear();
    state.range = planSegments(state.dst, state.size, false, 1);
    if (hasher) hasher->restart();
    workerCount = 1;
    failedBefore = failedAttempts.exchange(0);
    SaveState();
    request.path = state.dst;
    request.size = state.size;
    if (failedBefore != 0 && stateReport != nullptr) stateReport->OnNetworkRecovered();
  }
  if (!opened) {
    downloadFailed(std::move(request));
    return;
  }
  bool started = false;
  {
    std::lock_guard lock(threadsMutex);
    if (stop || own->worker->cancelled()) return;
    started = startSegmentThread(url, &state.range.front());
  }
  if (!started) downloadFailed(std::move(request));
}

void Downloader::OnStart(const std::string&) {}

void Downloader::OnProgressPercent(int, unsigned int, const std::string&) {}

void Downloader::OnProgress(uint64_t bytes, const std::string& name) {
  std::lock_guard lock(progressMutex);
  const int before = failedAttempts.load();
  uint64_t total = 0;
  uint64_t inOrder = state.size;  // the file's bytes stored without a gap from its start
  bool matched = false;
  for (range_info& segment : state.range) {
    if (!matched && segment.tmp == name) {
      matched = true;
      segment.seek += bytes;
      if (segment.bFailed) {
        segment.bFailed = false;
        --failedAttempts;
      }
    }
    total += segment.seek;
    // Segments tile the file, so the gap nearest its start is where the earliest unfinished one stands.
    if (segment.seek < segment.length) inOrder = std::min(inOrder, segment.start + segment.seek);
  }
  if (hasher) hasher->advanceTo(inOrder);
  if (before != 0 && failedAttempts.load() == 0 && stateReport != nullptr) stateReport->OnNetworkRecovered();
  if (!matched) return;
  reportedTotal = std::max(reportedTotal, total);
  const unsigned int percent =
      state.size == 0 ? 100u
                      : static_cast<unsigned int>(static_cast<double>(total) / static_cast<double>(state.size) * 100.0);
  if (percent != lastPercent) {
    lastPercent = percent;
    SaveState();
  }
  if (report != nullptr) report->OnProgress(reportedTotal, narrowDst);
}

void Downloader::OnFinish(const std::string& name) {
  std::lock_guard lock(progressMutex);
  bool allFinished = true;
  for (range_info& segment : state.range) {
    if (segment.tmp == name) segment.bFinished = true;
    if (!segment.bFinished) allFinished = false;
  }
  SaveState();
  if (allFinished && !finalizing) {
    finalizing = true;
    startFinalizer(FinalizeJob{state.writer, hasher, state.size, state.dst, narrowDst});
  }
}

void Downloader::startFinalizer(FinalizeJob job) {
  {
    std::lock_guard lock(finalizersMutex);
    try {
      finalizers.push_back(std::make_unique<std::thread>(startThread([this, job] { FinalizeThread(job); })));
      return;
    } catch (const std::exception&) {
      // Without a thread the file stays complete under its temporary name; a retry tries again.
      failedFinalize = std::move(job);
    }
  }
  reportDownloadError();
}

void Downloader::FinalizeThread(FinalizeJob job) {
  try {
    std::optional<std::string> digest;
    if (job.hasher) {
      job.hasher->advanceTo(job.size);  // every segment is finished
      digest = job.hasher->finish();
    }
    // The last save (every segment finished) makes the file's bytes durable through this writer first: it is
    // done before the writer closes, or the saving thread would find the file closed with bytes not flushed and
    // keep the older text. It is also complete before the owner hears of the file.
    waitForSaves();
    // Writes are unbuffered and each was checked when made: a close can lose nothing of the file.
    static_cast<void>(job.writer->Close());
    if (!platform::renameReplacing(temporaryFilePath(job.dst), job.dst)) {
      // A file that cannot take its name is not finished; the owner's retry tries the rename again.
      {
        std::lock_guard lock(finalizersMutex);
        failedFinalize = std::move(job);
      }
      reportDownloadError();
      return;
    }
    if (digest) {
      if (const auto stamp = platform::fileStamp(job.dst)) {
        std::lock_guard lock(offersMutex);
        offers[job.dst] = DigestOffer{*digest, *stamp};
      }
    }
    if (report != nullptr) report->OnFinish(job.narrowDst);
  } catch (const std::exception&) {
    reportDownloadError();
  }
}

void Downloader::reportDownloadError() {
  if (stateReport != nullptr) stateReport->OnDownloadError();
}

void Downloader::Stop() {
  {
    std::lock_guard lock(threadsMutex);
    stop = true;
  }
  retireSegmentThreads(true);
  joinFinalizers();
  waitForSaves();
}

void Downloader::retireSegmentThreads(bool cancel) {
  std::vector<th_info*> retired;
  {
    std::lock_guard lock(threadsMutex);
    if (cancel) {
      for (th_info* info : threads) {
        if (info->worker) info->worker->Cancel();
      }
    }
    retired.swap(threads);
  }
  {
    std::lock_guard lock(retryMutex);
  }
  retryCondition.notify_all();
  {
    std::lock_guard lock(activeMutex);
  }
  activeChanged.notify_all();
  // Joined outside threadsMutex: a segment that falls back to one segment takes it on its way out.
  for (th_info* info : retired) {
    if (info->thread && info->thread->joinable()) info->thread->join();
    delete info;
  }
}

void Downloader::joinFinalizers() {
  std::vector<std::unique_ptr<std::thread>> joining;
  {
    std::lock_guard lock(finalizersMutex);
    joining.swap(finalizers);
  }
  for (auto& thread : joining) {
    if (thread->joinable()) thread->join();
  }
}

void Downloader::Continue(bool retry) {
  retryAllowed = retry;
  {
    std::lock_guard lock(retryMutex);
    ++answers;
  }
  retryCondition.notify_all();
  if (!retry) return;
  std::optional<FinalizeJob> job;
  std::optional<DownloadRequest> request;
  {
    std::lock_guard lock(finalizersMutex);
    job.swap(failedFinalize);
    request.swap(failedStart);
  }
  if (job) startFinalizer(std::move(*job));
  if (request) Download(request->url, request->path, request->size);
}

int Downloader::GetWorkerCount() { return workerCount.load(); }

}  // namespace tl
