// The release server answers byte-range requests as nginx does, byte for byte where it matters to a client.
// (nginx names Accept-Ranges only on 200 answers; ours names it on every file answer, which HTTP allows.)
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"
#include "tools/release/test_fetch.h"

extern char** environ;

namespace tl::release {
namespace {

namespace fs = std::filesystem;

uint16_t freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// nginx serving `root` over TLS with the given certificates, on a loopback port, for the life of the object.
class Nginx {
 public:
  Nginx(const fs::path& root, const LocalCa& ca) : port_(freePort()) {
    const fs::path conf = dir_ / "nginx.conf";
    const std::string d = dir_.path().string();
    tl::test::writeFile(conf, "user root root;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                                  "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                                  "  client_body_temp_path " + d + "/t1; proxy_temp_path " + d + "/t2;\n"
                                  "  fastcgi_temp_path " + d + "/t3; uwsgi_temp_path " + d + "/t4; scgi_temp_path " +
                                  d + "/t5;\n  default_type application/octet-stream;\n  server {\n    listen 127.0.0.1:" +
                                  std::to_string(port_) + " ssl;\n    ssl_certificate " + ca.serverCertFile().string() +
                                  ";\n    ssl_certificate_key " + ca.serverKeyFile().string() + ";\n    root " +
                                  root.string() + ";\n  }\n}\n");
    std::vector<std::string> args = {"/usr/sbin/nginx", "-c", conf.string(), "-p", d, "-g", "daemon off;"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  tl::test::TempDir dir_{"nginx"};
  uint16_t port_;
  pid_t pid_ = -1;
};

std::optional<std::string> header(const std::string& headers, const std::string& name) {
  const auto at = headers.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + name.size() + 4;
  return headers.substr(start, headers.find("\r\n", start) - start);
}

TEST(NginxParityTest, RangeAnswersMatchNginx) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
  tl::test::TempDir root("parity-root");
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  tl::test::writeFile(root / "pkg.bin", content);
  tl::test::TempDir caDir("parity-ca");
  ReleaseServer ours({.root = root.path(), .caDir = caDir.path()});
  Nginx nginx(root.path(), ours.ca());
  ASSERT_TRUE(nginx.started());
  // nginx needs a moment to listen; the first answer is the signal.
  test::FetchResult ready;
  for (int i = 0; i < 300; ++i) {
    ready = test::fetch({nginx.url("/pkg.bin"), ours.caFile(), "", true});
    if (ready.code == CURLE_OK) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ready.code, CURLE_OK);

  struct Case {
    const char* range;
    bool head;
  };
  const std::vector<Case> cases = {
      {"", false},       {"", true},         {"0-1", true},          {"0-1", false},      {"10-19", false},
      {"99990-", false}, {"-5", false},      {"-200000", false},     {"99999-100500", false},
      {"100000-", false}, {"100000-", true}, {"-0", false},          {"20-10", false},     {"abc", false},
      {"20-10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head ? "HEAD " : "GET ") + c.range);
    const test::FetchResult theirs = test::fetch({nginx.url("/pkg.bin"), ours.caFile(), c.range, c.head});
    const test::FetchResult mine = test::fetch({ours.url("/pkg.bin"), ours.caFile(), c.range, c.head});
    ASSERT_EQ(theirs.code, CURLE_OK);
    ASSERT_EQ(mine.code, CURLE_OK);
    EXPECT_EQ(mine.status, theirs.status);
    EXPECT_EQ(header(mine.headers, "Content-Range"), header(theirs.headers, "Content-Range"));
    if (theirs.status != 416) {  // error pages differ in wording, hence in length
      EXPECT_EQ(header(mine.headers, "Content-Length"), header(theirs.headers, "Content-Length"));
      EXPECT_TRUE(mine.body == theirs.body);
    }
  }
}

}  // namespace
}  // namespace tl::release
