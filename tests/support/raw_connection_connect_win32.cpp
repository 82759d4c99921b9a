#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/support/raw_connection.h"

namespace tl::test {

RawConnection::RawConnection(const std::string& address, int port) {
  // Winsock counts its start-ups; a test may open a connection before the code under test opened any socket.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!ready) return;
  platform::Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  if (!socket.valid() || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return;
  if (::connect(socket.handle(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
  // The platform's reads and writes expect a socket that never blocks.
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket.handle(), FIONBIO, &nonBlocking) != 0) return;
  socket_ = std::move(socket);
}

}  // namespace tl::test
