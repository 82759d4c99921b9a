/*
 * Sends and receives on a non-blocking socket. On WouldBlock it waits for readiness for at most
 * kHangGuard. readUntil reads ahead into unread_, and receive and readToEnd hand out those bytes
 * before touching the socket, so nothing read past a marker is lost.
 */
#include "tests/support/raw_connection.h"

#include <chrono>
#include <utility>

namespace tl::test {
namespace {
constexpr std::chrono::seconds kHangGuard{30};
}

// A partial write drops only the bytes sent and loops. A failure, or no writability within 30 s,
// returns with the rest unsent.
void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty() && connected()) {
    const platform::IoResult sent = platform::sendSome(socket_, bytes.data(), bytes.size());
    if (sent.state == platform::IoState::Done) {
      bytes.remove_prefix(sent.bytes);
    } else if (sent.state != platform::IoState::WouldBlock || !platform::waitWritable(socket_, kHangGuard)) {
      return;
    }
  }
}

RawConnection::Got RawConnection::receive(std::string& into) {
  // Bytes that readUntil read past its text go out first, in one piece, before any new socket
  // read.
  if (unread_.empty()) return receiveFromSocket(into);
  into += std::exchange(unread_, {});
  return Got::Data;
}

RawConnection::Got RawConnection::receiveFromSocket(std::string& into) {
  char buffer[4096];
  for (;;) {
    const platform::IoResult got = platform::receiveSome(socket_, buffer, sizeof buffer);
    switch (got.state) {
      case platform::IoState::Done: into.append(buffer, got.bytes); return Got::Data;
      case platform::IoState::PeerClosed:
      case platform::IoState::Failed: return Got::Closed;
      case platform::IoState::WouldBlock: break;
    }
    platform::Readiness one{socket_.handle()};
    // A failed wait counts as Closed. A wait that ends with the socket neither readable nor broken
    // is the 30 s limit, reported as TimedOut.
    if (!platform::waitForAny({&one, 1}, kHangGuard)) return Got::Closed;
    if (!one.readable && !one.broken) return Got::TimedOut;
  }
}

std::string RawConnection::readToEnd() {
  std::string all = std::exchange(unread_, {});
  for (;;) {
    switch (receive(all)) {
      case Got::Data: break;
      case Got::Closed: return all;
      case Got::TimedOut: return all + "timed out";
    }
  }
}

// Reads straight into unread_, never into a caller's string. With unread_ "HTTP/1.1 200
// OK\r\n\r\nbody" and text "\r\n\r\n", everything through the blank line is erased and "body"
// stays.
bool RawConnection::readUntil(std::string_view text) {
  for (;;) {
    const std::size_t at = unread_.find(text);
    if (at != std::string::npos) {
      unread_.erase(0, at + text.size());
      return true;
    }
    if (receiveFromSocket(unread_) != Got::Data) return false;
  }
}

}  // namespace tl::test
