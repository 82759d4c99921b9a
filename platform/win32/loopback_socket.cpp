#include "platform/loopback_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tl::platform {
namespace {

// Winsock is started once for the process and never stopped: sockets may outlive any one owner.
bool winsockReady() {
  // The static is initialised once even with concurrent callers; a failed start is remembered and
  // never retried.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

SOCKET raw(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Not inherited by children (a setup program must not keep the window's port open), never blocking.
SOCKET openSocket(int type, int protocol) {
  if (!winsockReady()) return INVALID_SOCKET;
  SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  u_long nonBlocking = 1;
  // A socket that cannot be made nonblocking is closed rather than handed out.
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

sockaddr_in loopbackAddress(u_short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

void Socket::reset() {
  // Closing only a held handle makes repeated resets harmless.
  if (handle_ != kNoSocket) ::closesocket(raw(handle_));
  handle_ = kNoSocket;
}

std::optional<Listener> listenOnLoopback() {
  Socket socket(openSocket(SOCK_STREAM, IPPROTO_TCP));
  if (!socket.valid()) return std::nullopt;
  // Another program may not take over our port while we listen.
  BOOL exclusive = TRUE;
  ::setsockopt(raw(socket.handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  // Port 0 lets the system pick a free port; getsockname below reads back which one, such as
  // 49731.
  sockaddr_in address = loopbackAddress(0);
  if (::bind(raw(socket.handle()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  if (::listen(raw(socket.handle()), SOMAXCONN) != 0) return std::nullopt;
  int length = sizeof address;
  if (::getsockname(raw(socket.handle()), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

AcceptOutcome acceptConnection(const Socket& listener, Socket& connection) {
  for (;;) {
    const SOCKET s = ::accept(raw(listener.handle()), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      u_long nonBlocking = 1;
      // A connection that cannot be made nonblocking is dropped and the next waiting one is tried.
      if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        continue;
      }
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      connection = Socket(s);
      return AcceptOutcome::Accepted;
    }
    switch (::WSAGetLastError()) {
      case WSAEINTR:
      case WSAECONNRESET: continue;  // a connection reset while waiting is simply gone
      case WSAEWOULDBLOCK: return AcceptOutcome::NoneWaiting;
      case WSAEMFILE:
      case WSAENOBUFS: return AcceptOutcome::OutOfDescriptors;
      default: return AcceptOutcome::Failed;
    }
  }
}

IoResult receiveSome(const Socket& socket, char* into, std::size_t size) {
  // Capping at 2^30 keeps the int cast from overflowing; a bigger buffer is simply filled in part.
  const int piece = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
  for (;;) {
    const int n = ::recv(raw(socket.handle()), into, piece, 0);
    if (n > 0) return {IoState::Done, static_cast<std::size_t>(n)};
    // Zero bytes from recv is the peer's orderly close.
    if (n == 0) return {IoState::PeerClosed};
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK) return {IoState::WouldBlock};
    // Resets and aborts are reported as a closed peer so callers end the connection instead of
    // treating it as an error.
    return {error == WSAECONNRESET || error == WSAECONNABORTED ? IoState::PeerClosed : IoState::Failed};
  }
}

IoResult sendSome(const Socket& socket, const char* from, std::size_t size) {
  const int piece = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
  for (;;) {
    const int n = ::send(raw(socket.handle()), from, piece, 0);
    // A send of zero bytes reports Done with a count of 0.
    if (n >= 0) return {IoState::Done, static_cast<std::size_t>(n)};
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK) return {IoState::WouldBlock};
    return {error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ? IoState::PeerClosed
                                                                                         : IoState::Failed};
  }
}

// Half-closes: the peer sees the end of our data while we can still receive.
void shutdownSending(const Socket& socket) { static_cast<void>(::shutdown(raw(socket.handle()), SD_SEND)); }

bool waitWritable(const Socket& socket, std::chrono::milliseconds limit) {
  Readiness one{socket.handle(), false, true};
  // False both on a poll error and on a timeout, when writable stays false.
  return waitForAny({&one, 1}, limit) && one.writable;
}

bool waitForAny(std::span<Readiness> handles, std::chrono::milliseconds limit) {
  // WSAPoll refuses a list that names no socket, so kept places are left out and mapped back.
  std::vector<WSAPOLLFD> polled;
  std::vector<std::size_t> place;
  polled.reserve(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // Results are cleared first, so entries not polled or not reported read as not ready.
    handles[i].readable = handles[i].writable = handles[i].broken = false;
    if (handles[i].handle == kNoSocket) continue;
    WSAPOLLFD entry{};
    entry.fd = raw(handles[i].handle);
    entry.events = static_cast<SHORT>((handles[i].wantRead ? POLLRDNORM : 0) | (handles[i].wantWrite ? POLLWRNORM : 0));
    polled.push_back(entry);
    place.push_back(i);
  }
  // A negative limit polls without waiting; one beyond the int range is capped.
  const int wait = static_cast<int>(std::clamp<long long>(limit.count(), 0, 0x7fffffff));
  // With nothing to poll the call still spends the full limit, so a caller's loop keeps its pace.
  if (polled.empty()) {
    ::Sleep(static_cast<DWORD>(wait));
    return true;
  }
  if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait) == SOCKET_ERROR) return false;
  for (std::size_t k = 0; k < polled.size(); ++k) {
    Readiness& r = handles[place[k]];
    // A hang-up counts as readable so the next receive sees the close as PeerClosed.
    r.readable = (polled[k].revents & (POLLRDNORM | POLLHUP)) != 0;
    r.writable = (polled[k].revents & POLLWRNORM) != 0;
    r.broken = (polled[k].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return true;
}

// A UDP socket connected to itself: a datagram sent to it makes it readable, which WSAPoll sees beside the
// connections (WSAPoll waits on sockets only).
Wakeup::Wakeup() {
  const SOCKET s = openSocket(SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address = loopbackAddress(0);
  int length = sizeof address;
  // Binds to a free loopback port, reads it back and connects to it, so send and recv need no
  // address.
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    throw std::runtime_error("cannot create a wake-up socket");
  }
  handle_ = s;
}

Wakeup::~Wakeup() { ::closesocket(raw(handle_)); }

void Wakeup::signal() {
  const char one = 1;
  // A failed send is ignored: if the buffer is full, unread datagrams already keep the socket
  // readable.
  static_cast<void>(::send(raw(handle_), &one, 1, 0));
}

void Wakeup::clear() {
  char drained[64];
  // Being nonblocking, recv fails with WouldBlock once every datagram is read, which ends the
  // loop.
  while (::recv(raw(handle_), drained, sizeof drained, 0) > 0) {
  }
}

}  // namespace tl::platform
