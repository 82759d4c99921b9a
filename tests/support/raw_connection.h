#pragma once
// A TCP connection to a server on this machine for tests that put every byte on the wire exactly as a case says
// (malformed, partial or hostile requests). Sends and reads go through the platform's socket layer; each wait
// has a generous limit only so that a server fault fails a test instead of hanging it.
//
// Threads: one connection belongs to one thread at a time.
#include <string>
#include <string_view>

#include "platform/loopback_socket.h"

namespace tl::test {

class RawConnection {
 public:
  // address: an IPv4 literal ("127.0.0.1"); connected() tells whether the server took the connection.
  RawConnection(const std::string& address, int port);

  bool connected() const { return socket_.valid(); }
  // Sends every byte, or stops early when the peer went away; never raises a signal.
  void send(std::string_view bytes);

  enum class Got { Data, Closed, TimedOut };
  // Appends the next bytes that arrive to into. Closed: the peer ended or reset the connection.
  [[nodiscard]] Got receive(std::string& into);
  // Everything not yet taken until the peer closes; a hang ends in the text "timed out" so that a test can show it.
  std::string readToEnd();
  // Reads until text has arrived and takes everything up to its end; what came after it is kept for the next
  // read. False when the connection ended first.
  [[nodiscard]] bool readUntil(std::string_view text);

 private:
  Got receiveFromSocket(std::string& into);

  platform::Socket socket_;
  std::string unread_;  // read by readUntil beyond the text it looked for
};

}  // namespace tl::test
