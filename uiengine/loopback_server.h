#pragma once
// The window's HTTP host: routes and handlers are an httplib::Server's, but connections are taken in by our
// own loop, which holds any number of them cheaply and hands a request to a handler thread only once the whole
// request has arrived and was admitted from its head. Slow or endless senders therefore never hold a handler
// thread, unadmitted requests are answered from the loop itself, bodies are bounded before they are read, and
// the few event streams have threads of their own.
//
// Threads: set routes, listen() and serve() on one thread before any request; stop() from any thread but a handler;
// the admission function runs on the connection loop's thread, handlers on the handler threads.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <httplib.h>

#include "uiengine/request_head.h"

namespace tl::platform {
struct Listener;
}

namespace tl::ui {

struct ServerLimits {
  std::size_t maxHeadBytes = 16 * 1024;
  // From the connection's start (or the previous answer) until its head is complete.
  std::chrono::milliseconds headDeadline{3000};
  // From a complete head until the whole body is in.
  std::chrono::milliseconds bodyDeadline{10000};
  // Connections still sending a head; beyond this the oldest is dropped for the newest.
  std::size_t maxWaitingConnections = 512;
  // Answered connections kept open for their next request; beyond this the oldest is closed.
  std::size_t maxIdleConnections = 32;
  std::size_t handlerThreads = 8;
  // Admitted requests waiting for a handler thread; more are answered 503 at once.
  std::size_t maxQueuedRequests = 64;
  std::size_t streamThreads = 4;
  // How long a handler waits for a peer that does not read what it is sent.
  std::chrono::milliseconds writeTimeout{5000};
};

struct Admission {
  enum class Kind {
    Refuse,  // answered at once with refusalStatus, from the loop, without reading a body
    Serve,   // a short request for a handler thread
    Stream,  // a long-lived answer (an event stream) for a stream thread
  };
  Kind kind = Kind::Refuse;
  int refusalStatus = 403;
  std::size_t maxBody = 0;  // larger bodies are answered 413 without reading them
};

// Counts since start(), for benchmarks and tests.
struct ServerCounts {
  std::size_t accepted = 0;
  std::size_t droppedWaiting = 0;   // dropped for newer connections, or over their head deadline
  std::size_t refusedAtHead = 0;    // refused from the head: not admitted, malformed, too large
  std::size_t refusedBusy = 0;      // 503: no handler or stream thread free
  std::size_t served = 0;           // requests given to a handler or stream thread
};

class LoopbackServer : public httplib::Server {
 public:
  using Admit = std::function<Admission(const RequestHead&)>;

  explicit LoopbackServer(ServerLimits limits = {});
  ~LoopbackServer() override;

  // Listens on 127.0.0.1 on a free port (connections wait until serve()); false when no port could be had.
  [[nodiscard]] bool listen();
  // Starts taking connections, each request admitted (or not) by admit from its head.
  void serve(Admit admit);
  int port() const;
  // Closes every connection and waits for the handler threads (their handlers must be able to return).
  void stop();
  ServerCounts counts() const;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
  ServerLimits limits_;
  std::unique_ptr<platform::Listener> listener_;  // between listen() and serve()
  int port_ = 0;
};

}  // namespace tl::ui
