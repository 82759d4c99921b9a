/*
 * The POSIX constructor makes an IPv4 TCP socket, parses the address and connects while still
 * blocking, then switches the socket to non-blocking. socket_ is set only after every step
 * succeeded, so connected() is false after any failure.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/support/raw_connection.h"

namespace tl::test {

RawConnection::RawConnection(const std::string& address, int port) {
  // SOCK_CLOEXEC keeps programs that a test starts from inheriting the connection.
  platform::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (!socket.valid() || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return;
  if (::connect(socket.handle(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
  // The platform's reads and writes expect a socket that never blocks.
  if (::fcntl(socket.handle(), F_SETFL, ::fcntl(socket.handle(), F_GETFL) | O_NONBLOCK) != 0) return;
  socket_ = std::move(socket);
}

}  // namespace tl::test
