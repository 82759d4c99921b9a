#include "download/range_worker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include "download/download_writer.h"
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

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

bool parseNumber(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
bool parseContentRange(std::string_view value, uint64_t& first, uint64_t& last) {
  value = trimmed(value);
  if (!startsWithNoCase(value, "bytes ")) return false;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  return parseNumber(trimmed(value.substr(0, dash)), first) &&
         parseNumber(trimmed(value.substr(dash + 1, slash - dash - 1)), last);
}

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
  if (startsWithNoCase(line, "HTTP/")) {
    // Each answer of a redirect chain starts with its status line; only the last one carries the body.
    worker->status_ = 0;
    worker->hasContentRange_ = false;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string_view rest = line.substr(space + 1);
      uint64_t code = 0;
      if (parseNumber(rest.substr(0, std::min<size_t>(3, rest.size())), code)) worker->status_ = static_cast<long>(code);
    }
  } else if (startsWithNoCase(line, "content-range:")) {
    worker->hasContentRange_ =
        parseContentRange(line.substr(sizeof("content-range:") - 1), worker->answerFirst_, worker->answerLast_);
  }
  return n;
}

bool RangeWorker::answerIsTheAskedRange() const {
  return status_ == kPartialContent && hasContentRange_ && answerFirst_ == range_.start + range_.seek &&
         answerLast_ == range_.start + range_.length - 1;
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
  const uint64_t room = worker->range_.length > worker->range_.seek ? worker->range_.length - worker->range_.seek : 0;
  const uint64_t toStore = std::min<uint64_t>(n, room);
  if (toStore > 0) {
    if (!worker->writer_->Write(worker->range_.start + worker->range_.seek, data, toStore)) {
      // Ending the attempt keeps the recorded position true; the segment resumes from there.
      worker->writeFailed_ = true;
      return 0;
    }
    if (worker->report_ != nullptr) worker->report_->OnProgress(toStore, worker->range_.tmp);
    worker->range_.seek += toStore;
  }
  return worker->stop_ ? 0 : n;
}

int RangeWorker::onTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Lets a cancel end a stalled transfer too, not only one that still receives data.
  return static_cast<RangeWorker*>(self)->stop_ ? 1 : 0;
}

bool RangeWorker::attempt(CURL* handle) {
  status_ = 0;
  hasContentRange_ = false;
  answerChecked_ = false;
  const CURLcode code = curl_easy_perform(handle);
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
