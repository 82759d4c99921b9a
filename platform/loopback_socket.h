#pragma once
// Non-blocking TCP sockets on the loopback interface, for the window's own HTTP host: a listener on 127.0.0.1,
// accepted connections, reads and writes that never wait unless asked to, and a readiness wait over many
// sockets at once.
//
// Threads: a Socket belongs to one thread at a time (it may be handed to another); the free functions may be
// called from any thread. A Wakeup may be signalled from any thread while its owner waits on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tl::platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // SOCKET
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};
#else
using SocketHandle = int;  // file descriptor
inline constexpr SocketHandle kNoSocket = -1;
#endif

class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle handle) : handle_(handle) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoSocket; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = kNoSocket;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != kNoSocket; }
  SocketHandle handle() const { return handle_; }
  void reset();

 private:
  SocketHandle handle_ = kNoSocket;
};

struct Listener {
  Socket socket;
  int port = 0;
};

// Listens on 127.0.0.1 on a port the system picks, with the longest backlog it allows.
[[nodiscard]] std::optional<Listener> listenOnLoopback();

enum class AcceptOutcome { Accepted, NoneWaiting, OutOfDescriptors, Failed };
// Takes one waiting connection (made non-blocking) off the listener.
[[nodiscard]] AcceptOutcome acceptConnection(const Socket& listener, Socket& connection);

enum class IoState { Done, WouldBlock, PeerClosed, Failed };
struct IoResult {
  IoState state;
  std::size_t bytes = 0;
};
[[nodiscard]] IoResult receiveSome(const Socket& socket, char* into, std::size_t size);
// A peer that went away fails the write; it never raises a signal.
[[nodiscard]] IoResult sendSome(const Socket& socket, const char* from, std::size_t size);
// Ends our sending side (the peer reads the end) while we may still read.
void shutdownSending(const Socket& socket);

// Waits until the socket can be written or read without blocking; false on time-out or error.
[[nodiscard]] bool waitWritable(const Socket& socket, std::chrono::milliseconds limit);

struct Readiness {
  SocketHandle handle = kNoSocket;  // kNoSocket: a place kept in the list, never ready
  bool wantRead = true;
  bool wantWrite = false;
  // Set by waitForAny:
  bool readable = false;
  bool writable = false;
  bool broken = false;  // error or hang-up: a read tells which
};
// Waits up to limit for any of the handles; returns false when the wait itself failed.
[[nodiscard]] bool waitForAny(std::span<Readiness> handles, std::chrono::milliseconds limit);

// Wakes a thread waiting in waitForAny (include handle() there with wantRead).
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void signal();
  void clear();
  SocketHandle handle() const { return handle_; }

 private:
  SocketHandle handle_ = kNoSocket;
};

}  // namespace tl::platform
