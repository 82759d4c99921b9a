/*
 * Runs nginx as a child process that serves a folder over HTTPS on a loopback port, with its
 * config, logs and temporary files in a folder of its own. The constructor picks a port with
 * freePort, writes the config for it, starts nginx and polls the port with waitUntilListening. It
 * does this up to five times until the server listens. url, accessLog and errorLog then read back
 * the chosen port and the log files that the config points into that folder.
 */
#include "tests/support/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tl::test {
namespace {

constexpr const char* kProgram = "/usr/sbin/nginx";

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads that choice
// back. Closing the socket frees the port for nginx, which is why another process can still take
// it first.
uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

bool Nginx::installed() { return std::filesystem::exists(kProgram); }
std::string Nginx::unavailableReason() { return std::string(kProgram) + " is not installed"; }

Nginx::Nginx(const NginxOptions& options) {
  const std::string f = folder_.path().string();
  const std::filesystem::path conf = folder_ / "nginx.conf";
  // Another process may take the free port before nginx binds it; a few tries settle that.
  for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
    port_ = freePort();
    // "daemon off" and "master_process off" keep the started process as the server itself, so
    // process_->ended() tells whether it quit. Every log, pid and temp path lies under the folder,
    // so no system path is written.
    writeFile(conf, "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + f + "/nginx.pid;\n"
                    "error_log " + f + "/error.log;\nevents { worker_connections 64; }\n"
                    "http {\n  access_log " + f + "/access.log;\n  default_type application/octet-stream;\n"
                    "  client_body_temp_path " + f + "/body;\n  proxy_temp_path " + f + "/proxy;\n"
                    "  fastcgi_temp_path " + f + "/fastcgi;\n  uwsgi_temp_path " + f + "/uwsgi;\n"
                    "  scgi_temp_path " + f + "/scgi;\n"
                    "  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
                    (options.http2 ? " ssl http2;\n" : " ssl;\n") +
                    "    ssl_certificate " + options.certificateFile.string() + ";\n"
                    "    ssl_certificate_key " + options.keyFile.string() + ";\n"
                    "    root " + options.root.string() + ";\n  }\n}\n");
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kProgram, "-p", f, "-c", conf.string(), "-e", f + "/error.log"},
        std::vector<std::string>{}, folder_ / "nginx.out");
    // A failed start or a port that never answers leaves ready_ false, and the loop tries again
    // with a new port.
    ready_ = process_->started() && waitUntilListening();
  }
}

// Polls by opening a plain TCP connection every 50 ms. It stops early once nginx has ended, for
// example after it failed to bind a port that was taken, so the constructor can move on to another
// port.
bool Nginx::waitUntilListening() {
  using namespace std::chrono_literals;
  // A bound on a test that cannot start its server, not a speed expectation.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !process_->ended()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port_);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string Nginx::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Both files are named in the generated config, so they hold only this server's requests and
// errors.
std::string Nginx::accessLog() const { return readFile(folder_ / "access.log"); }
std::string Nginx::errorLog() const { return readFile(folder_ / "error.log"); }

}  // namespace tl::test
