/*
 * A single loop thread accepts loopback connections and reads each request's head and body itself,
 * under deadlines and size limits, asking admit whether to refuse the request, handle it or stream
 * it. A complete request becomes a Job for one of two Workers pools, where httplib's
 * process_request answers through HandedStream, which reads the buffered request and writes
 * straight to the socket. A connection that a handler leaves open comes back through handedBack_
 * and the wakeup, and the loop then watches it as an idle connection. Refusals and overload get
 * short answers written by the loop, and atomic counters record each outcome.
 */
#include "uiengine/loopback_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/loopback_socket.h"

namespace tl::ui {

namespace {

using Clock = std::chrono::steady_clock;

// What httplib reads a request from and writes its answer to: the request as the loop received it, and the
// connection itself for the answer.
class HandedStream final : public httplib::Stream {
 public:
  // Holds references only: the socket and request text live in the Job, which must outlive this
  // stream.
  HandedStream(const platform::Socket& socket, std::string_view request, std::chrono::milliseconds writeTimeout)
      : socket_(socket), request_(request), writeTimeout_(writeTimeout) {}

  // Readable only while buffered request bytes remain; the socket itself is never read here.
  bool is_readable() const override { return read_ < request_.size(); }
  bool is_writable() const override { return platform::waitWritable(socket_, writeTimeout_); }
  ssize_t read(char* ptr, size_t size) override {
    // Returns 0 once the buffered request is used up.
    const std::size_t n = std::min(size, request_.size() - read_);
    std::memcpy(ptr, request_.data() + read_, n);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  // Repeats until every byte is out, waiting up to writeTimeout whenever the socket would block; a
  // timeout or any other state gives -1.
  ssize_t write(const char* ptr, size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      const platform::IoResult r = platform::sendSome(socket_, ptr + sent, size - sent);
      if (r.state == platform::IoState::Done) {
        sent += r.bytes;
      } else if (r.state != platform::IoState::WouldBlock || !platform::waitWritable(socket_, writeTimeout_)) {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    // No addresses are reported: both come back empty with port 0.
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return socket_.handle(); }

 private:
  const platform::Socket& socket_;
  std::string_view request_;
  std::size_t read_ = 0;
  std::chrono::milliseconds writeTimeout_;
};

const char* reasonFor(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // Status texts for the loop's own answers; any status not listed gets "Refused".
    default: return "Refused";
  }
}

// Answers written by the loop itself: small enough for the socket's buffer, so they never wait.
std::string shortAnswer(int status, std::string_view text) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) +
                    "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                    "\r\nContent-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\nX-Frame-Options: DENY"
                    "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n";
  // Every short answer closes the connection, and only a 503 tells the client when to retry.
  if (status == 503) out += "Retry-After: 1\r\n";
  out += "\r\n";
  out += text;
  return out;
}

void sendWithoutWaiting(const platform::Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const platform::IoResult r = platform::sendSome(socket, bytes.data(), bytes.size());
    // Gives up at the first send that does not complete, so the loop thread never waits on a slow
    // peer.
    if (r.state != platform::IoState::Done) return;
    bytes.remove_prefix(r.bytes);
  }
}

struct Job {
  // The socket moves with the request from the loop to a worker, and back in handedBack_ when the
  // connection stays open.
  platform::Socket socket;
  std::string request;
  std::string leftover;  // what the peer sent after this request
};

// Threads taking jobs; a job is taken only when a thread is free or the queue has room, else it stays with the
// caller.
class Workers {
 public:
  Workers(std::size_t threads, std::size_t maxQueued, std::function<void(Job&)> work)
      : threadCount_(threads), maxQueued_(maxQueued), work_(std::move(work)) {
    // work_ is called on these threads, one job at a time per thread.
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Workers() { stop(); }

  [[nodiscard]] bool offer(Job& job) {
    {
      std::lock_guard lock(mutex_);
      // A thread still starting counts as free: the job waits for it, as it would for one between jobs.
      if (stopping_ || busy_ + jobs_.size() >= threadCount_ + maxQueued_) return false;
      // The job is moved out only on success, so on refusal the caller still owns the socket.
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      // Queued jobs are dropped without being worked; jobs already running finish before the joins
      // below return.
      jobs_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      lock.unlock();
      work_(job);
      // Whatever answer left in the job is destroyed outside the lock, before the thread counts as
      // free again.
      job = Job{};
      lock.lock();
      --busy_;
    }
  }

  const std::size_t threadCount_;
  std::size_t maxQueued_;
  std::function<void(Job&)> work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t busy_ = 0;  // threads working on a job (mutex_)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

class LoopbackServer::Loop {
 public:
  // Handler jobs may queue up to maxQueuedRequests, stream jobs never queue; thread_ is the last
  // member, so the loop starts only after both pools exist.
  Loop(LoopbackServer& server, const ServerLimits& limits, platform::Listener listener, Admit admit)
      : server_(server),
        limits_(limits),
        listener_(std::move(listener)),
        admit_(std::move(admit)),
        handlers_(limits.handlerThreads, limits.maxQueuedRequests, [this](Job& job) { answer(job, false); }),
        streams_(limits.streamThreads, 0, [this](Job& job) { answer(job, true); }),
        thread_([this] { run(); }) {}

  ~Loop() { stop(); }

  void stop() {
    // exchange makes stop run once; the loop thread is joined first, so nothing is dispatched
    // while the pools stop.
    if (stopping_.exchange(true)) return;
    wakeup_.signal();
    thread_.join();
    handlers_.stop();
    streams_.stop();
  }

  int port() const { return listener_.port; }

  ServerCounts counts() const {
    // Each counter is read on its own, so the five values are not one snapshot.
    return {accepted_.load(), droppedWaiting_.load(), refusedAtHead_.load(), refusedBusy_.load(), served_.load()};
  }

 private:
  // Head: reading the request head; Body: reading up to requestBytes; Linger: draining input after
  // a refusal.
  enum class Stage { Head, Body, Linger };
  struct Connection {
    platform::Socket socket;
    std::string received;
    Clock::time_point deadline;
    Stage stage = Stage::Head;
    // Decides whether the connection counts in idle_ or in waiting_; it must not change while the
    // connection is in the map.
    bool answeredBefore = false;  // a connection kept open after an answer
    Admission admission;
    std::size_t requestBytes = 0;
    std::size_t lingerLeft = 0;
  };
  using Connections = std::map<std::uint64_t, Connection>;  // in order of arrival

  // --- handler threads
  void answer(Job& job, bool stream) {
    HandedStream handed(job.socket, job.request, limits_.writeTimeout);
    bool closed = false;
    // process_request answers the one buffered request and sets closed when the connection should
    // not be kept.
    static_cast<void>(server_.process_request(handed, stream, closed, [](httplib::Request&) {}));
    // A stream job, a closed connection or a stopping loop lets the job's socket go with the job.
    if (closed || stream || stopping_) return;
    {
      std::lock_guard lock(handedBackMutex_);
      handedBack_.push_back(std::move(job));
    }
    // Wakes the loop's waitForAny so the connection is watched again without waiting out the
    // timeout.
    wakeup_.signal();
  }

  // --- loop thread
  void run() {
    std::vector<platform::Readiness> waits;
    std::vector<std::uint64_t> ids;
    Clock::time_point acceptPausedUntil{};
    while (!stopping_) {
      takeHandedBack();
      auto now = Clock::now();
      Clock::time_point next = now + std::chrono::seconds(1);
      for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->second.deadline <= now) {
          // Only a connection still waiting for its first request counts as dropped; idle and
          // lingering ones simply go.
          if (!it->second.answeredBefore && it->second.stage != Stage::Linger) ++droppedWaiting_;
          it = remove(it);
        } else {
          next = std::min(next, it->second.deadline);
          ++it;
        }
      }
      const bool accepting = now >= acceptPausedUntil;
      waits.clear();
      ids.clear();
      waits.push_back({wakeup_.handle()});
      // A placeholder keeps the layout fixed while accepting pauses: slot 0 is the wakeup, slot 1
      // the listener, then the connections in the order of ids.
      waits.push_back({accepting ? listener_.socket.handle() : platform::kNoSocket});
      for (const auto& [id, c] : connections_) {
        waits.push_back({c.socket.handle()});
        ids.push_back(id);
      }
      if (!accepting) next = std::min(next, acceptPausedUntil);
      // One extra millisecond because the cast rounds down: 999.6 ms left becomes 999 + 1, so the
      // wait does not end just before the deadline.
      const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1);
      // A wait that ends without anything ready goes back to the deadline checks.
      if (!platform::waitForAny(waits, limit)) continue;
      if (waits[0].readable) wakeup_.clear();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& w = waits[i + 2];
        if (!w.readable && !w.broken) continue;
        // Found by id from the list taken before the wait.
        if (const auto it = connections_.find(ids[i]); it != connections_.end()) receive(it);
      }
      // A failed accept pauses the listener for 100 ms instead of spinning on it.
      if (accepting && waits[1].readable && !acceptSome()) acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
    }
    connections_.clear();
  }

  void takeHandedBack() {
    std::vector<Job> back;
    {
      std::lock_guard lock(handedBackMutex_);
      back.swap(handedBack_);
    }
    for (Job& job : back) {
      Connection c;
      c.socket = std::move(job.socket);
      c.received = std::move(job.leftover);
      c.answeredBefore = true;
      // A connection handed back is idle, with headDeadline to send its next request, and its
      // leftover bytes become its received text.
      c.deadline = Clock::now() + limits_.headDeadline;
      auto it = insert(std::move(c));
      // The next request may have come with the last one.
      if (advance(it) && idle_ > limits_.maxIdleConnections) removeOldest(true);
    }
  }

  // False when accepting should pause: out of descriptors with nothing to free, or the listener failing.
  bool acceptSome() {
    // At most 64 accepts per turn, so a burst does not starve the existing connections.
    for (int i = 0; i < 64; ++i) {
      platform::Socket socket;
      switch (platform::acceptConnection(listener_.socket, socket)) {
        case platform::AcceptOutcome::Accepted: {
          ++accepted_;
          Connection c;
          c.socket = std::move(socket);
          c.deadline = Clock::now() + limits_.headDeadline;
          insert(std::move(c));
          // The newest connection is the likeliest to be someone's real request: an old one still without its
          // head is the one to go.
          if (waiting_ > limits_.maxWaitingConnections) {
            removeOldest(false);
            ++droppedWaiting_;
          }
          break;
        }
        case platform::AcceptOutcome::NoneWaiting: return true;
        case platform::AcceptOutcome::OutOfDescriptors:
          // Out of descriptors: an old waiting connection is freed to make room, and with none
          // waiting, accepting pauses.
          if (waiting_ == 0) return false;
          removeOldest(false);
          ++droppedWaiting_;
          break;
        case platform::AcceptOutcome::Failed: return false;  // a pause, rather than spinning on a broken listener
      }
    }
    return true;
  }

  Connections::iterator insert(Connection c) {
    // Counted by answeredBefore; remove uses the same flag, so waiting_ and idle_ stay balanced.
    ++(c.answeredBefore ? idle_ : waiting_);
    return connections_.emplace(nextId_++, std::move(c)).first;
  }

  Connections::iterator remove(Connections::iterator it) {
    --(it->second.answeredBefore ? idle_ : waiting_);
    return connections_.erase(it);
  }

  void removeOldest(bool answeredBefore) {
    // The map is ordered by id, which rises with arrival, so the first match is the oldest.
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.answeredBefore == answeredBefore) {
        remove(it);
        return;
      }
    }
  }

  void receive(Connections::iterator it) {
    char buffer[16 * 1024];
    // A few reads per turn, so one fast sender cannot keep the loop from the others.
    for (int round = 0; round < 4; ++round) {
      Connection& c = it->second;
      std::size_t want = sizeof buffer;
      // Reads at most maxHeadBytes + 1 bytes in all, one past the limit, enough to tell a head too
      // large; e.g. a limit of 8192 with 8000 received allows 193 more.
      if (c.stage == Stage::Head) want = std::min(want, limits_.maxHeadBytes + 1 - std::min(limits_.maxHeadBytes, c.received.size()));
      // Never reads past requestBytes, so the stage's reads stop at the end of the request.
      if (c.stage == Stage::Body) want = std::min(want, c.requestBytes - c.received.size());
      if (c.stage == Stage::Linger) want = std::min(want, c.lingerLeft);
      const platform::IoResult r = platform::receiveSome(c.socket, buffer, want);
      if (r.state == platform::IoState::WouldBlock) return;
      // Any state but Done or WouldBlock (a closed or failed connection) ends it.
      if (r.state != platform::IoState::Done) {
        remove(it);
        return;
      }
      if (c.stage == Stage::Linger) {
        c.lingerLeft -= r.bytes;
        if (c.lingerLeft == 0) remove(it);
        if (c.lingerLeft == 0) return;
        continue;
      }
      c.received.append(buffer, r.bytes);
      // A false advance means the connection was refused or dispatched, and it is no longer read
      // here.
      if (!advance(it)) return;
    }
  }

  // Moves a connection on with what it has received; false when it is no longer the loop's.
  bool advance(Connections::iterator it) {
    Connection& c = it->second;
    if (c.stage == Stage::Head) {
      const auto end = findHeadEnd(c.received);
      if (!end || *end > limits_.maxHeadBytes) {
        // No complete head yet: reading goes on while it still fits the limit.
        if (c.received.size() <= limits_.maxHeadBytes) return true;
        refuse(it, 431, "request head too large\n", false);
        return false;
      }
      const ParsedHead parsed = parseRequestHead(std::string_view(c.received).substr(0, *end));
      if (!parsed.head) {
        // 411 when the head leaves the body length unknown, 400 for any other parse failure.
        refuse(it, parsed.error == HeadError::BodyLengthUnknown ? 411 : 400, "bad request\n", false);
        return false;
      }
      c.admission = admit_(*parsed.head);
      if (c.admission.kind == Admission::Kind::Refuse) {
        refuse(it, c.admission.refusalStatus, "refused\n", false);
        return false;
      }
      // The body limit comes from the admission, so it may differ per request.
      if (parsed.head->contentLength > c.admission.maxBody) {
        // The page's own oversized call: read past it for a while, so that the answer is not lost to a reset.
        refuse(it, 413, "request too large\n", true);
        return false;
      }
      // requestBytes covers head and body: a head ending at 300 with Content-Length 50 gives 350.
      c.requestBytes = *end + parsed.head->contentLength;
      c.stage = Stage::Body;
      // The body gets its own deadline in place of the head's.
      c.deadline = Clock::now() + limits_.bodyDeadline;
    }
    if (c.stage == Stage::Body) {
      if (c.received.size() < c.requestBytes) return true;
      dispatch(it);
      return false;
    }
    return true;
  }

  void refuse(Connections::iterator it, int status, std::string_view text, bool admitted) {
    // Counts every refusal made by the loop itself, 413 included.
    ++refusedAtHead_;
    Connection& c = it->second;
    sendWithoutWaiting(c.socket, shortAnswer(status, text));
    platform::shutdownSending(c.socket);
    // Closing with unread input would reset the connection and could discard the answer on its way: read (and
    // drop) what follows for a bounded while first.
    c.stage = Stage::Linger;
    c.received = std::string();
    // An admitted request may drain up to 16 MiB over 5 s; any other refusal, 64 KiB over 1 s.
    c.lingerLeft = admitted ? 16 * 1024 * 1024 : 64 * 1024;
    c.deadline = Clock::now() + (admitted ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(1000));
  }

  void dispatch(Connections::iterator it) {
    Connection& c = it->second;
    Job job;
    job.socket = std::move(c.socket);
    // Bytes past the request go with the job as leftover, so a handed-back connection can start on
    // its next request.
    job.leftover = c.received.substr(c.requestBytes);
    c.received.resize(c.requestBytes);
    job.request = std::move(c.received);
    const bool stream = c.admission.kind == Admission::Kind::Stream;
    // Removed from the map before the offer; when refused, the job still holds the socket and
    // answers 503.
    remove(it);
    if (stream ? streams_.offer(job) : handlers_.offer(job)) {
      ++served_;
      return;
    }
    ++refusedBusy_;
    // A busy answer gets no linger, so the socket goes when the job is destroyed.
    sendWithoutWaiting(job.socket, shortAnswer(503, "busy\n"));
  }

  LoopbackServer& server_;
  ServerLimits limits_;
  platform::Listener listener_;
  Admit admit_;
  platform::Wakeup wakeup_;
  // Atomic because worker threads read it in answer while the loop and stop run elsewhere.
  std::atomic<bool> stopping_{false};

  Connections connections_;
  std::uint64_t nextId_ = 0;
  std::size_t waiting_ = 0;
  std::size_t idle_ = 0;

  std::mutex handedBackMutex_;
  std::vector<Job> handedBack_;

  // Atomic so that counts() can be read from any thread while the loop updates them.
  std::atomic<std::size_t> accepted_{0}, droppedWaiting_{0}, refusedAtHead_{0}, refusedBusy_{0}, served_{0};

  Workers handlers_;
  Workers streams_;
  std::thread thread_;
};

LoopbackServer::LoopbackServer(ServerLimits limits) : limits_(limits) {}

LoopbackServer::~LoopbackServer() { stop(); }

bool LoopbackServer::listen() {
  // Succeeds at once when already listening or serving.
  if (listener_ || loop_) return true;
  auto listener = platform::listenOnLoopback();
  if (!listener) return false;
  listener_ = std::make_unique<platform::Listener>(std::move(*listener));
  // The port is kept here because the listener later moves into the loop.
  port_ = listener_->port;
  return true;
}

void LoopbackServer::serve(Admit admit) {
  if (!listener_) return;
  // What the answers announce is what the loop allows.
  set_keep_alive_timeout(std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.headDeadline).count()));
  // httplib ends chunked answers (event streams) once its own listening socket is invalid: it must name ours
  // while we serve.
  svr_sock_ = listener_->socket.handle();
  // The listener moves into the loop and is reset here, so a second serve call returns at the
  // check above.
  loop_ = std::make_unique<Loop>(*this, limits_, std::move(*listener_), std::move(admit));
  listener_.reset();
}

int LoopbackServer::port() const { return port_; }

void LoopbackServer::stop() {
  svr_sock_ = INVALID_SOCKET;  // streams end at their next write
  if (loop_) loop_->stop();
}

// Zero counts until serve has started the loop.
ServerCounts LoopbackServer::counts() const { return loop_ ? loop_->counts() : ServerCounts{}; }

}  // namespace tl::ui
