#pragma once
// One transfer attempt of one segment: a GET of the segment's missing bytes, written straight into the shared
// temporary file at their final offsets.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "download/download_interfaces.h"
#include "download/download_state.h"

namespace tl {

class DownloadWriter;

class RangeWorker {
 public:
  RangeWorker(IDownloadCallBack* report, std::shared_ptr<DownloadWriter> writer, int maxTries = 1,
              int connectTimeout = 15);
  RangeWorker(const RangeWorker&) = delete;
  RangeWorker& operator=(const RangeWorker&) = delete;

  // Fetches the bytes of `range` from `range.start + range.seek` on. True when the segment completed, or when a
  // cancel ended the attempt.
  [[nodiscard]] bool Run(const std::string& url, const range_info& range);
  // Ranged requests from now on carry If-Range with this validator, so a server whose file changed answers with
  // the whole new file, which rangeRefused() then reports, instead of a piece of it. Empty: no If-Range.
  void requireValidator(std::string validator) { validator_ = std::move(validator); }
  // Ends the running transfer at its next chunk and closes the shared file.
  void Cancel();
  // Lets the segment that starts at `start` end after `length` bytes instead of at its planned end, so another
  // connection can fetch the rest. Never below what the worker has already taken on to store: returns the
  // length the segment now has (its old length when it is too late to cut; UINT64_MAX when the worker is not on
  // that segment). Any thread.
  uint64_t shortenTo(uint64_t start, uint64_t length);

  bool cancelled() const { return stop_.load(); }
  // Bytes per second stored by the current (or last) attempt, once it has stored some or run a second (a
  // stalled transfer's pace is 0); nothing before. Any thread.
  std::optional<double> pace() const;
  // The server answered the last attempt with something other than the asked byte range (a 200, another range,
  // or "range not satisfiable"): nothing of it was stored, and ranges cannot be used for this file.
  bool rangeRefused() const { return rangeRefused_; }
  // The last attempt ended because the file could not be written.
  bool writeFailed() const { return writeFailed_; }

 private:
  static size_t onData(char* data, size_t size, size_t count, void* self);
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static int onTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  bool answerIsTheAskedRange() const;
  uint64_t currentEnd();
  // Writes the gathered bytes at the segment's position and reports them; false when the write failed.
  [[nodiscard]] bool storeBatch();
  bool batchIsOld() const;
  [[nodiscard]] bool attempt(CURL* handle);

  int tries_ = 0;
  int maxTries_;
  int connectTimeout_;
  std::string url_;
  std::string validator_;
  std::shared_ptr<DownloadWriter> writer_;
  IDownloadCallBack* report_;
  range_info range_;
  std::atomic<bool> stop_{false};
  std::vector<char> batch_;  // received bytes not yet written; they follow range_.seek
  std::chrono::steady_clock::time_point lastStored_;  // of the batch (worker thread)
  std::atomic<std::chrono::steady_clock::rep> attemptStart_{0};
  std::atomic<std::chrono::steady_clock::rep> attemptEnd_{0};  // 0 while the attempt runs
  std::atomic<uint64_t> attemptStored_{0};

  // The segment's end as shortened while a transfer runs (segment-relative), and how far its bytes were taken
  // on; a shortened segment never loses a byte already being stored.
  std::mutex endMutex_;
  uint64_t endStart_ = UINT64_MAX;  // start of the segment `end_` belongs to
  uint64_t end_ = 0;
  uint64_t claimed_ = 0;
  uint64_t askedFirst_ = 0;  // the range the current request asked for
  uint64_t askedLast_ = 0;

  // What the current attempt's final answer said, from its headers.
  long status_ = 0;
  bool hasContentRange_ = false;
  uint64_t answerFirst_ = 0;
  uint64_t answerLast_ = 0;
  bool answerChecked_ = false;
  bool rangeRefused_ = false;
  bool writeFailed_ = false;
};

}  // namespace tl
