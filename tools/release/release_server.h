#pragma once
// A loopback HTTPS server for package releases: serves the files of a root folder with GET and HEAD and single
// byte ranges, misbehaves on request (see fault.h), and keeps a log of every request. It listens on 127.0.0.1
// only and runs on threads of its own from construction to destruction.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/release/fault.h"
#include "tools/release/local_ca.h"

namespace tl::release {

struct RequestRecord {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // decoded URL path, without the query
  std::string query;   // text after "?", empty when none
  std::string range;   // the Range header's value, empty when none
  std::string ifRange; // the If-Range header's value, empty when none
  int status = 0;
  uint64_t bodyBytes = 0;  // body bytes actually sent (grows while the answer is under way)
};

struct ReleaseServerOptions {
  std::filesystem::path root;   // the files served; URL "/a/b" is root/a/b
  std::filesystem::path caDir;  // certificates (ensureLocalCa); empty: a fresh CA in a temporary folder
  uint16_t port = 0;            // 0: any free port
  // Called for every finished log entry, on a server thread (the CLI writes JSON lines with it).
  std::function<void(const RequestRecord&)> onRequest;
};

class ReleaseServer {
 public:
  // Binds and starts serving; throws std::runtime_error when it cannot.
  explicit ReleaseServer(ReleaseServerOptions options);
  ~ReleaseServer();  // stop()
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Ends every answer under way (stalls included) and waits for the server threads. Idempotent.
  void stop();

  uint16_t port() const;
  std::string origin() const;                // "https://127.0.0.1:PORT"
  std::string url(std::string_view path) const;  // origin() + path; path starts with "/"
  const LocalCa& ca() const;
  std::filesystem::path caFile() const { return ca().caFile(); }
  const std::filesystem::path& root() const;

  // Faults, changeable while serving; they take effect with the next request. A path's own fault wins over
  // the one for every path until its `times` are used up. Setting a fault restarts its `times` count.
  void setFault(const std::string& path, const Fault& fault);
  void setFaultForAllPaths(const Fault& fault);
  void clearFault(const std::string& path);
  void clearFaults();  // every path's, and the one for all paths

  // The request log, in the order requests arrived.
  std::vector<RequestRecord> requests() const;
  std::vector<RequestRecord> requestsFor(const std::string& path) const;
  size_t requestCount(const std::string& path) const;
  void clearRequests();
  // Waits until the log holds at least `count` entries or `timeout` passes; true when it does.
  [[nodiscard]] bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tl::release
