#pragma once
// nginx serving a folder over HTTPS on a loopback port, as an independent server to check our clients against.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tl::test {

struct NginxOptions {
  std::filesystem::path root;             // the files served
  std::filesystem::path certificateFile;  // the server's certificate chain and key
  std::filesystem::path keyFile;
  bool http2 = false;  // offer HTTP/2 (ALPN) besides HTTP/1.1, as most package hosts do
};

class Nginx {
 public:
  static bool installed();
  static std::string unavailableReason();  // why installed() is false, for the skip message

  explicit Nginx(const NginxOptions& options);
  // Whether it listens (it is given a few ports to try).
  bool ready() const { return ready_; }
  std::string url(const std::string& path) const;
  std::string accessLog() const;  // "METHOD PATH PROTOCOL" STATUS per request, in nginx's combined format
  std::string errorLog() const;

 private:
  bool waitUntilListening();

  TempDir folder_{"nginx"};
  uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tl::test
