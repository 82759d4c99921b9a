#include "tools/release/release_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "tools/release/byte_range.h"
#include "tools/release/host_files.h"
#include "tools/release/map_service.h"

namespace tl::release {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunkBytes = 64 * 1024;

std::string contentTypeFor(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".zip") return "application/zip";
  return "application/octet-stream";
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

// The validators a static file server derives from a file's size and modification time.
struct Validators {
  std::string etag;
  std::string lastModified;
};

Validators validatorsFor(const fs::path& file, uint64_t size) {
  Validators result;
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return result;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(since),
                static_cast<unsigned long long>(size));
  result.etag = etag;
  const auto system = std::chrono::file_clock::to_sys(written);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm parts{};
  char date[64];
  if (utcTime(seconds, &parts) &&
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts) > 0) {
    result.lastModified = date;
  }
  return result;
}

std::string errorPage(int status) {
  const std::string title = std::to_string(status) + " " + reasonPhrase(status);
  return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
         "</h1></center>\r\n</body>\r\n</html>\r\n";
}

// The file a URL path names below `root`, or nothing when it would leave the root or names no regular file.
std::optional<fs::path> fileFor(const fs::path& root, const std::string& urlPath) {
  if (urlPath.empty() || urlPath.front() != '/' || urlPath.find('\0') != std::string::npos) return std::nullopt;
  const fs::path relative = fs::path(urlPath).relative_path().lexically_normal();
  if (relative.empty()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  fs::path full = root / relative;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

// Where the bytes of one answer come from: a file region or a text held in memory.
struct BodySource {
  std::shared_ptr<FILE> file;
  std::string text;
  uint64_t offset = 0;
  uint64_t length = 0;

  size_t read(uint64_t at, char* buffer, size_t count) const {
    if (!file) {
      const size_t n = std::min<size_t>(count, text.size() - static_cast<size_t>(at));
      std::copy_n(text.data() + at, n, buffer);
      return n;
    }
    return readAt(file.get(), buffer, count, offset + at);
  }
};

// The progress of one answer's body; shared by the content provider's calls.
struct Transfer {
  BodySource source;
  Fault fault;
  size_t logIndex = 0;
  uint64_t sent = 0;
  bool stalled = false;
  Clock::time_point started = Clock::now();
};

struct FaultState {
  Fault fault;
  unsigned applied = 0;
};

// The range a partial answer carries: the one asked for, unless a fault sends another or a shorter one.
ByteRangeRequest misbehavingRange(ByteRangeRequest range, uint64_t size, const Fault& fault) {
  if (fault.otherRange) {
    if (range.last + 1 < size) {
      ++range.first;
      ++range.last;
    } else if (range.first > 0) {
      --range.first;
      --range.last;
    }
  }
  if (fault.shortRange) range.last = range.first + (range.last - range.first) / 2;
  return range;
}

// The request our handler answered on this thread, so the logger can tell it from answers httplib made itself.
thread_local const httplib::Request* answeredByHandler = nullptr;

}  // namespace

struct ReleaseServer::Impl {
  ReleaseServerOptions options;
  LocalCa ca;
  fs::path privateCaFolder;  // removed on destruction when we made it
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable logChanged;
  std::vector<RequestRecord> log;
  size_t firstId = 0;  // id of log[0]; clearing the log moves it on, so answers under way never touch new entries
  std::map<std::string, size_t> counts;
  std::map<std::string, FaultState> faults;
  std::optional<FaultState> faultForAll;

  std::atomic<bool> stopping{false};
  std::mutex stopMutex;
  std::condition_variable stopSignal;

  // Sleeps until `until` unless the server stops first; false when it stopped.
  bool sleepUntil(Clock::time_point until) {
    std::unique_lock lock(stopMutex);
    return !stopSignal.wait_until(lock, until, [&] { return stopping.load(); });
  }

  std::optional<Fault> takeFault(const std::string& path, bool head, uint64_t firstByte) {
    std::lock_guard lock(mutex);
    auto live = [firstByte](FaultState* state) {
      const bool applies = !state || !state->fault.onlyFromByte || *state->fault.onlyFromByte == firstByte;
      return applies && state && (state->fault.times == 0 || state->applied < state->fault.times) ? state : nullptr;
    };
    // The path's own fault while it lasts, then the one for every path.
    FaultState* state = nullptr;
    if (auto it = faults.find(path); it != faults.end()) state = live(&it->second);
    if (!state && faultForAll) state = live(&*faultForAll);
    if (!state || (head && !state->fault.affectsHead())) return std::nullopt;
    ++state->applied;
    return state->fault;
  }

  size_t addRecord(RequestRecord record) {
    std::lock_guard lock(mutex);
    ++counts[record.path];
    log.push_back(std::move(record));
    logChanged.notify_all();
    return firstId + log.size() - 1;
  }

  // The entry of `id`, or null once the log was cleared; call with `mutex` held.
  RequestRecord* entry(size_t id) {
    return id >= firstId && id - firstId < log.size() ? &log[id - firstId] : nullptr;
  }

  void addSent(size_t id, int64_t bytes) {
    std::lock_guard lock(mutex);
    if (RequestRecord* r = entry(id)) r->bodyBytes += static_cast<uint64_t>(bytes);
  }

  void setStatus(size_t id, int status) {
    std::lock_guard lock(mutex);
    if (RequestRecord* r = entry(id)) r->status = status;
  }

  void finished(size_t id, const RequestRecord& fallback) {
    if (!options.onRequest) return;
    RequestRecord copy = fallback;
    {
      std::lock_guard lock(mutex);
      if (RequestRecord* r = entry(id)) copy = *r;
    }
    options.onRequest(copy);
  }

  // One call of the content provider: sends the next piece of the body, honouring the fault.
  bool sendNext(Transfer& t, httplib::DataSink& sink) {
    if (stopping) return false;
    const uint64_t total = t.source.length;
    if (t.sent >= total) {
      sink.done();
      return true;
    }
    const Fault& f = t.fault;
    if (f.stallFor.count() > 0 && !t.stalled && t.sent >= f.stallAfterBytes) {
      t.stalled = true;
      if (!sleepUntil(Clock::now() + f.stallFor)) return false;
      t.started = Clock::now();
    }
    if (f.dropAfterBytes && t.sent >= *f.dropAfterBytes) return false;

    uint64_t chunk = std::min<uint64_t>(kChunkBytes, total - t.sent);
    if (f.dropAfterBytes) chunk = std::min(chunk, *f.dropAfterBytes - t.sent);
    if (f.stallFor.count() > 0 && !t.stalled) chunk = std::min(chunk, f.stallAfterBytes - t.sent);
    if (f.bytesPerSecond > 0) {
      chunk = std::min(chunk, std::max<uint64_t>(1, f.bytesPerSecond / 10));
      // Pace by the bytes already sent, so the average rate holds whatever the chunk size.
      const auto due = t.started + std::chrono::microseconds(t.sent * 1000000 / f.bytesPerSecond);
      if (!sleepUntil(due)) return false;
    }
    char buffer[kChunkBytes];
    const size_t n = t.source.read(t.sent, buffer, static_cast<size_t>(chunk));
    if (n == 0) return false;  // the file shrank under us: end the answer short rather than pad it
    // Counted before the write, so the log never lags behind what a client has already received.
    addSent(t.logIndex, n);
    if (!sink.write(buffer, n)) {
      addSent(t.logIndex, -static_cast<int64_t>(n));
      return false;
    }
    t.sent += n;
    return true;
  }

  void respond(httplib::Response& res, int status, const std::string& contentType,
               BodySource source, const Fault& fault, size_t logIndex) {
    res.status = status;
    res.set_header("Content-Length", std::to_string(source.length));
    setStatus(logIndex, status);
    auto transfer = std::make_shared<Transfer>();
    transfer->source = std::move(source);
    transfer->fault = fault;
    transfer->logIndex = logIndex;
    // A provider without a length keeps httplib's own range handling out: the headers above are ours alone.
    res.set_content_provider(
        contentType, [this, transfer](size_t, httplib::DataSink& sink) { return sendNext(*transfer, sink); },
        [this, logIndex, transfer](bool) {
          RequestRecord fallback;
          fallback.status = -1;
          fallback.bodyBytes = transfer->sent;
          finished(logIndex, fallback);
        });
  }

  void respondPage(httplib::Response& res, int status, const Fault& fault,
                   size_t logIndex) {
    BodySource page;
    page.text = errorPage(status);
    page.length = page.text.size();
    respond(res, status, "text/html", std::move(page), fault, logIndex);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    answeredByHandler = &req;
    RequestRecord record;
    record.method = req.method;
    record.path = req.path;
    if (const auto q = req.target.find('?'); q != std::string::npos) record.query = req.target.substr(q + 1);
    record.range = req.get_header_value("Range");
    record.ifRange = req.get_header_value("If-Range");
    const size_t logIndex = addRecord(record);

    const bool head = req.method == "HEAD";
    uint64_t firstByte = 0;
    if (const ByteRangeRequest asked = resolveByteRange(record.range, UINT64_MAX);
        asked.kind == ByteRangeRequest::Kind::Partial) {
      firstByte = asked.first;
    }
    const Fault fault = takeFault(req.path, head, firstByte).value_or(Fault{});
    if (req.method != "GET" && !head) {
      res.set_header("Allow", "GET, HEAD");
      respondPage(res, 405, Fault{}, logIndex);
      return;
    }
    if (fault.errorStatus != 0) {
      respondPage(res, fault.errorStatus, fault, logIndex);
      return;
    }
    if (!fault.redirectTo.empty()) {
      res.set_header("Location", fault.redirectTo);
      respondPage(res, 302, fault, logIndex);
      return;
    }
    // The map service: the search query is answered from the reply file its name maps to.
    std::string servedPath = req.path;
    if (req.path == kMapSearchPath) {
      servedPath = mapReplyPath(req.get_param_value("fileName"));
      if (!fileFor(options.root, servedPath)) {
        BodySource reply;
        reply.text = unknownMapReply();
        reply.length = reply.text.size();
        respond(res, 200, "application/json", std::move(reply), fault, logIndex);
        return;
      }
    }
    const auto file = fileFor(options.root, servedPath);
    FILE* opened = file ? openForReading(*file) : nullptr;
    if (!opened) {
      respondPage(res, 404, fault, logIndex);
      return;
    }
    BodySource body;
    body.file.reset(opened, [](FILE* f) { std::fclose(f); });
    std::error_code ec;
    const uint64_t size = fs::file_size(*file, ec);
    if (ec) {
      respondPage(res, 500, fault, logIndex);
      return;
    }
    const std::string rangeHeaderName = fault.lowerCaseContentRange ? "content-range" : "Content-Range";
    res.set_header("Accept-Ranges", "bytes");
    bool rangeStillValid = true;
    if (!fault.noValidators) {
      const Validators validators = validatorsFor(*file, size);
      if (!validators.etag.empty()) res.set_header("ETag", validators.etag);
      if (!validators.lastModified.empty()) res.set_header("Last-Modified", validators.lastModified);
      // A range asked for "if unchanged" is answered with the whole file once the file changed.
      const std::string ifRange = req.get_header_value("If-Range");
      if (!ifRange.empty()) {
        rangeStillValid = ifRange == validators.etag || (!validators.lastModified.empty() && ifRange == validators.lastModified);
      }
    }
    const ByteRangeRequest range = fault.ignoreRange || !rangeStillValid
                                       ? ByteRangeRequest{}
                                       : resolveByteRange(req.get_header_value("Range"), size);
    switch (range.kind) {
      case ByteRangeRequest::Kind::Unsatisfiable:
        res.set_header(rangeHeaderName, "bytes */" + std::to_string(size));
        respondPage(res, 416, fault, logIndex);
        return;
      case ByteRangeRequest::Kind::Partial: {
        const ByteRangeRequest sent = misbehavingRange(range, size, fault);
        res.set_header(rangeHeaderName, "bytes " + std::to_string(sent.first) + "-" + std::to_string(sent.last) +
                                            "/" + std::to_string(size));
        body.offset = sent.first;
        body.length = sent.length();
        respond(res, 206, contentTypeFor(*file), std::move(body), fault, logIndex);
        return;
      }
      case ByteRangeRequest::Kind::Whole:
        body.length = size;
        respond(res, 200, contentTypeFor(*file), std::move(body), fault, logIndex);
        return;
    }
  }

  // Answers httplib gave without our handler (a malformed request or Range header) still belong in the log.
  void logForeignAnswer(const httplib::Request& req, const httplib::Response& res) {
    if (answeredByHandler == &req) {
      answeredByHandler = nullptr;
      return;
    }
    RequestRecord record;
    record.method = req.method;
    record.path = req.path;
    if (const auto q = req.target.find('?'); q != std::string::npos) record.query = req.target.substr(q + 1);
    record.range = req.get_header_value("Range");
    record.status = res.status;
    record.bodyBytes = req.method == "HEAD" ? 0 : res.body.size();
    const RequestRecord copy = record;
    finished(addRecord(std::move(record)), copy);
  }
};

ReleaseServer::ReleaseServer(ReleaseServerOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.options = std::move(options);
  if (d.options.caDir.empty()) {
    d.privateCaFolder = makePrivateTempFolder("tl-release-ca-");
    d.ca = createLocalCa(d.privateCaFolder);
  } else {
    d.ca = ensureLocalCa(d.options.caDir);
  }
  d.server = std::make_unique<httplib::SSLServer>(d.ca.serverCertFile().string().c_str(),
                                                  d.ca.serverKeyFile().string().c_str());
  if (!d.server->is_valid()) throw std::runtime_error("release server: the TLS set-up failed");
  // Segmented downloads, helper downloaders and stalled answers each hold a thread; keep plenty.
  d.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // httplib cannot interrupt a worker waiting on a silent client; these bound how long stop() can take.
  d.server->set_keep_alive_timeout(1);
  d.server->set_read_timeout(2);
  d.server->set_write_timeout(5);
  d.server->set_tcp_nodelay(true);
  d.server->set_pre_routing_handler([&d](const httplib::Request& req, httplib::Response& res) {
    d.handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // httplib refuses some Range headers itself (last before first, malformed) with a bare 416; answer those
  // ourselves, so they carry "Content-Range: bytes */size" as nginx's do.
  d.server->set_error_handler(httplib::Server::HandlerWithResponse(
      [&d](const httplib::Request& req, httplib::Response& res) {
        if (answeredByHandler == &req || res.status != 416) return httplib::Server::HandlerResponse::Unhandled;
        d.handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  d.server->set_logger([&d](const httplib::Request& req, const httplib::Response& res) { d.logForeignAnswer(req, res); });

  const int bound = d.options.port == 0 ? d.server->bind_to_any_port("127.0.0.1")
                                        : (d.server->bind_to_port("127.0.0.1", d.options.port) ? d.options.port : -1);
  if (bound <= 0) throw std::runtime_error("release server: cannot listen on 127.0.0.1:" + std::to_string(d.options.port));
  d.port = static_cast<uint16_t>(bound);
  d.thread = std::thread([&d] { d.server->listen_after_bind(); });
  // stop() only reaches a server that already runs its accept loop.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!d.server->is_running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer() {
  stop();
  if (!impl_->privateCaFolder.empty()) {
    std::error_code ec;
    fs::remove_all(impl_->privateCaFolder, ec);
  }
}

void ReleaseServer::stop() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.stopMutex);
    d.stopping = true;
  }
  d.stopSignal.notify_all();
  if (d.thread.joinable()) {
    while (!d.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d.server->stop();
    d.thread.join();
  }
}

uint16_t ReleaseServer::port() const { return impl_->port; }
std::string ReleaseServer::origin() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
std::string ReleaseServer::url(std::string_view path) const { return origin() + std::string(path); }
const LocalCa& ReleaseServer::ca() const { return impl_->ca; }
const fs::path& ReleaseServer::root() const { return impl_->options.root; }

void ReleaseServer::setFault(const std::string& path, const Fault& fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[path] = FaultState{fault, 0};
}

void ReleaseServer::setFaultForAllPaths(const Fault& fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faultForAll = FaultState{fault, 0};
}

void ReleaseServer::clearFault(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.erase(path);
}

void ReleaseServer::clearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->faultForAll.reset();
}

std::vector<RequestRecord> ReleaseServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RequestRecord> ReleaseServer::requestsFor(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RequestRecord> out;
  for (const auto& r : impl_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

size_t ReleaseServer::requestCount(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

void ReleaseServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->firstId += impl_->log.size();
  impl_->log.clear();
  impl_->counts.clear();
}

bool ReleaseServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->logChanged.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

}  // namespace tl::release
