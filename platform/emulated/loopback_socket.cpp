/*
 * Wraps non-blocking TCP sockets on the loopback address. It provides a listener on a port the
 * system chooses, and accept, receive and send calls that each map errno to a small outcome. It
 * also offers a poll-based wait over several handles and an eventfd that can make such a wait
 * return. The socket calls retry on EINTR, and the sockets created here are non-blocking and
 * close-on-exec.
 */
#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tl::platform {

void Socket::reset() {
  // Storing kNoSocket after closing means a second reset closes nothing.
  if (handle_ != kNoSocket) ::close(handle_);
  handle_ = kNoSocket;
}

std::optional<Listener> listenOnLoopback() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.handle(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  if (::listen(socket.handle(), SOMAXCONN) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(socket.handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  // The port is converted from network byte order before it is returned with the socket.
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

AcceptOutcome acceptConnection(const Socket& listener, Socket& connection) {
  for (;;) {
    // Accepted connections get non-blocking and close-on-exec in the same call that creates them.
    const int handle = ::accept4(listener.handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle >= 0) {
      connection = Socket(handle);
      return AcceptOutcome::Accepted;
    }
    switch (errno) {
      case EINTR: continue;
      // A connection that was reset while waiting is simply gone.
      case ECONNABORTED: continue;
      // The listener is non-blocking, so EAGAIN means no connection is queued rather than an
      // error.
      case EAGAIN: return AcceptOutcome::NoneWaiting;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      // Running out of descriptors or memory gets its own outcome, separate from Failed.
      case ENOMEM: return AcceptOutcome::OutOfDescriptors;
      default: return AcceptOutcome::Failed;
    }
  }
}

IoResult receiveSome(const Socket& socket, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket.handle(), into, size, 0);
    if (n > 0) return {IoState::Done, static_cast<std::size_t>(n)};
    // A zero-byte receive means the peer closed its sending side, and a reset below is reported
    // the same way.
    if (n == 0) return {IoState::PeerClosed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoState::WouldBlock};
    return {errno == ECONNRESET ? IoState::PeerClosed : IoState::Failed};
  }
}

IoResult sendSome(const Socket& socket, const char* from, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE. Done may report
    // fewer bytes than size.
    const ssize_t n = ::send(socket.handle(), from, size, MSG_NOSIGNAL);
    if (n >= 0) return {IoState::Done, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoState::WouldBlock};
    return {errno == EPIPE || errno == ECONNRESET ? IoState::PeerClosed : IoState::Failed};
  }
}

// Only the sending direction is shut, so incoming data can still be read; errors are ignored.
void shutdownSending(const Socket& socket) { static_cast<void>(::shutdown(socket.handle(), SHUT_WR)); }

bool waitWritable(const Socket& socket, std::chrono::milliseconds limit) {
  Readiness one{socket.handle(), false, true};
  // Returns false both when poll fails and when the limit passes before the socket becomes
  // writable.
  return waitForAny({&one, 1}, limit) && one.writable;
}

bool waitForAny(std::span<Readiness> handles, std::chrono::milliseconds limit) {
  std::vector<pollfd> polled(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    polled[i].fd = handles[i].handle;
    polled[i].events = static_cast<short>((handles[i].wantRead ? POLLIN : 0) | (handles[i].wantWrite ? POLLOUT : 0));
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The remaining time is recomputed after each interruption so retries do not stretch the
    // limit. A negative remainder becomes 0, which polls without waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int n = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, left.count())));
    // A zero count (time-out) also leaves the loop, and every flag then reads false.
    if (n >= 0) break;
    if (errno != EINTR) return false;
  }
  for (std::size_t i = 0; i < handles.size(); ++i) {
    handles[i].readable = (polled[i].revents & POLLIN) != 0;
    handles[i].writable = (polled[i].revents & POLLOUT) != 0;
    // broken reflects error, hang-up or an invalid handle, whatever events were requested.
    handles[i].broken = (polled[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return true;
}

Wakeup::Wakeup() : handle_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (handle_ < 0) throw std::runtime_error("cannot create a wake-up event");
}

Wakeup::~Wakeup() { ::close(handle_); }

void Wakeup::signal() {
  const std::uint64_t one = 1;
  // Writing 1 adds to the eventfd counter and makes it readable for waitForAny; a failed write is
  // ignored.
  static_cast<void>(::write(handle_, &one, sizeof one));
}

void Wakeup::clear() {
  std::uint64_t count = 0;
  // Reading resets the counter to zero. On an event that is already clear, the non-blocking read
  // fails and the failure is ignored.
  static_cast<void>(::read(handle_, &count, sizeof count));
}

}  // namespace tl::platform
