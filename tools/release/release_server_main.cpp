// tessalune-release-server: serves a release folder over loopback HTTPS for the demo, browser tests and
// benchmarks. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/release/release_server.h"
#include "tools/release/tool_arguments.h"

namespace {

// Printed for --help and appended to every usage error. The fault keys listed here are the ones
// parseFaultRule accepts.
constexpr const char* kUsage = R"(usage: tessalune-release-server --root DIR [options]

Serves the files below DIR over HTTPS on 127.0.0.1 (GET, HEAD, single byte ranges).

  --root DIR          folder to serve (required)
  --port N            port to listen on; 0 (default) picks a free one
  --port-file FILE    write the port number to FILE once listening
  --ca-dir DIR        certificates: ca.pem, server.pem, server-key.pem (made when missing);
                      default: a fresh CA in a temporary folder, removed on exit
  --new-ca DIR        make a fresh CA in DIR (replacing one there) and exit
  --log FILE          append one JSON line per request: method, path, query, range, status, bodyBytes
  --fault RULE        misbehave; repeatable. RULE is PATH:key[=value],... with PATH a URL path or * (all):
                        drop=N  status=CODE  ignore-range  stall=SECONDS|forever  stall-after=N
                        rate=BYTES_PER_SECOND  lower-case-content-range  other-range  short-range
                        redirect=TARGET  times=K (first K requests only)
  --help              this text

Once listening it prints "listening https://127.0.0.1:PORT" and the environment for a dev-build installer:
  TESSALUNE_ORIGIN_OVERRIDE=https://127.0.0.1:PORT
  TESSALUNE_EXTRA_CA=<ca.pem>
)";

// Every argument problem goes through here; the CLI test expects exit status 2 from these paths.
int usageError(const std::string& message) {
  return tl::release::usageError("tessalune-release-server", message, kUsage);
}

}  // namespace

// The steps run in order: parse the arguments, check the root, set up the log callback, block the
// stop signals, start the server, apply the faults, publish the port, then wait for a signal. Exit
// codes are 0 for help, --new-ca or a normal stop, the usage-error code for bad input, and 1 when
// the server fails to start.
int main(int argc, char** argv) {
  tl::release::ReleaseServerOptions options;
  std::string portFile, logFile;
  std::vector<tl::release::PathFault> faults;
  try {
    tl::release::ToolArguments arguments(argc, argv);
    while (arguments.next()) {
      const std::string& arg = arguments.option();
      // The value is read lazily, so only options that take an argument use up the next word.
      const auto value = [&] { return arguments.value(); };
      if (arg == "--help" || arg == "-h") {
        std::cout << kUsage;
        return 0;
      } else if (arg == "--root") {
        options.root = value();
      } else if (arg == "--port") {
        // std::stoi throws on text that is not a number; the catch below turns that into a usage
        // error, just like an out-of-range port.
        const int port = std::stoi(value());
        if (port < 0 || port > 65535) throw std::invalid_argument("--port must be 0..65535");
        options.port = static_cast<uint16_t>(port);
      } else if (arg == "--port-file") {
        portFile = value();
      } else if (arg == "--ca-dir") {
        options.caDir = value();
      } else if (arg == "--new-ca") {
        // Acts as soon as it is parsed and exits, so arguments after it are never read.
        const auto ca = tl::release::createLocalCa(value());
        std::cout << ca.caFile().string() << "\n";
        return 0;
      } else if (arg == "--log") {
        logFile = value();
      } else if (arg == "--fault") {
        // Rules are only collected here, because setFault needs a running server. A rule that
        // fails to parse throws std::invalid_argument, which becomes a usage error.
        faults.push_back(tl::release::parseFaultRule(value()));
      } else {
        return usageError("unknown argument '" + arg + "'");
      }
    }
  } catch (const std::exception& e) {
    return usageError(e.what());
  }
  if (options.root.empty()) return usageError("--root is required");
  if (!std::filesystem::is_directory(options.root)) return usageError("no folder " + options.root.string());

  // The stream and mutex are declared outside the try block, so they outlive the server and the
  // callback's references stay valid. The mutex is needed because onRequest runs on server
  // threads, possibly several at once.
  std::ofstream log;
  std::mutex logMutex;
  if (!logFile.empty()) {
    log.open(logFile, std::ios::app);
    if (!log) return usageError("cannot write " + logFile);
    options.onRequest = [&](const tl::release::RequestRecord& r) {
      const nlohmann::json line = {{"method", r.method}, {"path", r.path},     {"query", r.query},
                                   {"range", r.range},   {"status", r.status}, {"bodyBytes", r.bodyBytes}};
      std::lock_guard lock(logMutex);
      // The replace error handler turns invalid UTF-8 in a request path into replacement
      // characters instead of throwing on a server thread. std::endl flushes each line, so the
      // file is complete while the server is still running.
      log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    };
  }

  // Block the stop signals before any server thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, a client that hangs up mid-body causes a failed write instead of killing
  // the process.
  signal(SIGPIPE, SIG_IGN);

  try {
    // Throws std::runtime_error when it cannot bind; the catch below reports that and exits with
    // 1.
    tl::release::ReleaseServer server(options);
    for (const auto& f : faults) {
      // A "*" rule becomes the fault for every path; the others apply to one path each, and a
      // path's own fault takes precedence.
      if (f.path == "*") {
        server.setFaultForAllPaths(f.fault);
      } else {
        server.setFault(f.path, f.fault);
      }
    }
    if (!portFile.empty()) {
      // Written under a temporary name and renamed, so a watcher never reads a half-written number.
      const std::string tmp = portFile + ".tmp";
      std::ofstream(tmp) << server.port() << "\n";
      std::filesystem::rename(tmp, portFile);
    }
    std::cout << "listening " << server.origin() << "\n"
              << "TESSALUNE_ORIGIN_OVERRIDE=" << server.origin() << "\n"
              << "TESSALUNE_EXTRA_CA=" << server.caFile().string() << std::endl;
    int received = 0;
    // Blocks until SIGINT or SIGTERM. stop() ends answers still in progress, including endless
    // stalls, so that the server's destructor does not wait on them.
    sigwait(&stopSignals, &received);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "tessalune-release-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
