#include "download/range_worker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include "download/download_writer.h"
#include "download/header_lines.h"
#include "download/http_transfer.h"

namespace tl {
namespace {

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

constexpr long kPartialContent = 206;
constexpr long kRangeNotSatisfiable = 416;
// Received bytes are gathered and written in batches this large: fewer writes and progress reports per byte,
// at the cost of reporting them a little later.
constexpr size_t kBatchBytes = size_t{256} << 10;
// ...or once they are this old, so progress on a slow link shows as it did without batches.
constexpr auto kBatchAge = std::chrono::milliseconds(200);

}  // namespace

RangeWorker::RangeWorker(IDownloadCallBack* report, std::shared_ptr<DownloadWriter> writer, int maxTries,
                         int connectTimeout)
    : maxTries_(maxTries), connectTimeout_(connectTimeout), writer_(std::move(writer)), report_(report) {}

void RangeWorker::Cancel() {
  stop_ = true;
  if (writer_) static_cast<void>(writer_->Close());  // a cancelled download keeps what was written
}

size_t RangeWorker::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* worker = static_cast<RangeWorker*>(self);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (const auto status = parseStatusLine(line)) {
    // Each answer of a redirect chain starts with its status line; only the last one carries the body.
    worker->status_ = *status;
    worker->hasContentRange_ = false;
  } else if (startsWithNoCase(line, "content-range:")) {
    worker->hasContentRange_ =
        parseContentRange(line.substr(sizeof("content-range:") - 1), worker->answerFirst_, worker->answerLast_);
  }
  return n;
}

bool RangeWorker::answerIsTheAskedRange() const {
  return status_ == kPartialContent && hasContentRange_ && answerFirst_ == askedFirst_ && answerLast_ == askedLast_;
}

uint64_t RangeWorker::shortenTo(uint64_t start, uint64_t length) {
  std::lock_guard lock(endMutex_);
  if (start != endStart_) return UINT64_MAX;  // not this worker's segment (any more)
  end_ = std::max(std::min(end_, length), claimed_);
  return end_;
}

uint64_t RangeWorker::currentEnd() {
  std::lock_guard lock(endMutex_);
  return end_;
}

size_t RangeWorker::onData(char* data, size_t size, size_t count, void* self) {
  auto* worker = static_cast<RangeWorker*>(self);
  const size_t n = size * count;
  if (worker->stop_) return 0;
  if (!worker->answerChecked_ && worker->range_.bRange) {
    // A server that ignores the range (or sends another one) must never have its bytes put at our offset.
    if (!worker->answerIsTheAskedRange()) {
      worker->rangeRefused_ = true;
      return 0;
    }
  }
  worker->answerChecked_ = true;
  // Bytes past the segment's end belong to no segment (a file larger than announced); they are dropped and the
  // package check rejects the result.
  std::vector<char>& batch = worker->batch_;
  uint64_t toStore = 0;
  uint64_t end = 0;
  {
    std::lock_guard lock(worker->endMutex_);
    end = worker->end_;
    const uint64_t taken = worker->range_.seek + batch.size();
    const uint64_t room = end > taken ? end - taken : 0;
    toStore = std::min<uint64_t>(n, room);
    worker->claimed_ = taken + toStore;
  }
  if (toStore > 0) {
    batch.insert(batch.end(), data, data + toStore);
    if ((batch.size() >= kBatchBytes || worker->batchIsOld()) && !worker->storeBatch()) return 0;
  }
  // A segment shortened for another connection ends here; the rest of the answer belongs to that one.
  if (worker->range_.seek + batch.size() >= end && end < worker->range_.length) {
    static_cast<void>(worker->storeBatch());
    return 0;
  }
  return worker->stop_ ? 0 : n;
}

bool RangeWorker::batchIsOld() const {
  return std::chrono::steady_clock::now() - lastStored_ >= kBatchAge;
}

bool RangeWorker::storeBatch() {
  lastStored_ = std::chrono::steady_clock::now();
  if (batch_.empty()) return true;
  const uint64_t length = batch_.size();
  const bool written = writer_->Write(range_.start + range_.seek, batch_.data(), length);
  batch_.clear();
  if (!written) {
    // Ending the attempt keeps the recorded position true; the segment resumes from there.
    writeFailed_ = true;
    return false;
  }
  if (report_ != nullptr) report_->OnProgress(length, range_.tmp);
  range_.seek += length;
  attemptStored_ += length;
  return true;
}

std::optional<double> RangeWorker::pace() const {
  using Clock = std::chrono::steady_clock;
  const Clock::rep start = attemptStart_.load();
  if (start == 0) return std::nullopt;
  const Clock::rep end = attemptEnd_.load();
  const Clock::duration elapsed = Clock::duration(end != 0 ? end - start : Clock::now().time_since_epoch().count() - start);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const uint64_t stored = attemptStored_.load();
  if (seconds <= 0 || (stored == 0 && seconds < 1.0)) return std::nullopt;
  return static_cast<double>(stored) / seconds;
}

int RangeWorker::onTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* worker = static_cast<RangeWorker*>(self);
  // Lets a cancel end a stalled transfer too, not only one that still receives data.
  if (worker->stop_) return 1;
  // On a slow link the bytes that trickle in are still stored and reported every so often.
  if (!worker->batch_.empty() && worker->batchIsOld() && !worker->storeBatch()) return 1;
  // A segment shortened to the bytes it already holds is done, even when its connection has stalled.
  std::lock_guard lock(worker->endMutex_);
  const bool shortenedAndHeld = worker->range_.bRange && worker->end_ < worker->range_.length &&
                                worker->range_.seek + worker->batch_.size() >= worker->end_;
  return shortenedAndHeld ? 1 : 0;
}

bool RangeWorker::attempt(CURL* handle) {
  status_ = 0;
  hasContentRange_ = false;
  answerChecked_ = false;
  attemptStored_ = 0;
  attemptEnd_ = 0;
  lastStored_ = std::chrono::steady_clock::now();
  attemptStart_ = std::chrono::steady_clock::now().time_since_epoch().count();
  const CURLcode code = curl_easy_perform(handle);
  attemptEnd_ = std::chrono::steady_clock::now().time_since_epoch().count();
  // Whatever arrived is kept, however the transfer ended; a failed write ends it as failed.
  if (!storeBatch()) return false;
  const uint64_t end = currentEnd();
  if (range_.bRange && end < range_.length && range_.seek >= end) {
    range_.length = end;  // shortened, and every byte up to its new end is stored
    return true;
  }
  if (code == CURLE_OK) {
    // A ranged answer that ended early is incomplete even when the server called it done.
    if (range_.bRange && range_.seek < range_.length) return false;
    return true;
  }
  if (range_.bRange && !rangeRefused_) {
    long responseCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
    if (responseCode == kRangeNotSatisfiable) rangeRefused_ = true;
  }
  return false;
}

bool RangeWorker::Run(const std::string& url, const range_info& range) {
  range_ = range;
  url_ = url;
  batch_.clear();
  batch_.reserve(kBatchBytes + CURL_MAX_WRITE_SIZE);
  {
    std::lock_guard lock(endMutex_);
    // A segment shortened between its plan being read and this call keeps the shorter end.
    end_ = endStart_ == range.start ? std::min(end_, range.length) : range.length;
    endStart_ = range.start;
    claimed_ = range.seek;
    range_.length = std::max(end_, range.seek);
  }
  tries_ = 0;
  rangeRefused_ = false;
  writeFailed_ = false;
  bool started = false;
  bool result = false;
  if (maxTries_ == 0) return false;
  HeaderList extraHeaders;
  if (range_.bRange && !validator_.empty()) {
    extraHeaders.reset(curl_slist_append(nullptr, ("If-Range: " + validator_).c_str()));
  }
  EasyHandle handle;
  for (;;) {
    ++tries_;
    handle.reset(curl_easy_init());
    bool prepared = false;
    if (handle) {
      std::string byteRange;
      if (range_.bRange) {
        char text[48];
        std::snprintf(text, sizeof text, "%llu-%llu", static_cast<unsigned long long>(range_.start + range_.seek),
                      static_cast<unsigned long long>(range_.start + range_.length - 1));
        byteRange = text;
        askedFirst_ = range_.start + range_.seek;
        askedLast_ = range_.start + range_.length - 1;
      }
      prepared = applySegmentTransferOptions(handle.get(), url_, &RangeWorker::onData, this, connectTimeout_,
                                             range_.bRange ? &byteRange : nullptr);
      if (prepared) {
        curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &RangeWorker::onHeader);
        curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, this);
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &RangeWorker::onTransferInfo);
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
        if (extraHeaders) curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, extraHeaders.get());
      }
    }
    if (prepared) {
      if (!started && report_ != nullptr) report_->OnStart(range_.tmp);
      if (stop_) break;
      if (attempt(handle.get())) {
        if (report_ != nullptr) report_->OnFinish(range_.tmp);
        tries_ = 0;
        return true;
      }
      started = true;
      if (stop_) result = true;  // aborted by a cancel, not by the network
    }
    if (tries_ >= maxTries_ || rangeRefused_) break;
  }
  return result;
}

}  // namespace tl
