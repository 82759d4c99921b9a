// tessalune-fetch as a user runs it: against the release server (killed and resumed, giving up) and nginx.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "tools/release/local_ca.h"
#include "tools/release/release_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr auto kPatience = 180s;  // only ever waited for, never asserted on

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A child process with stderr captured to a file.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
        const fs::path& errorFile) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  bool started() const { return pid_ > 0; }
  void kill(int signal) const { ::kill(pid_, signal); }
  // The exit status, or -1 when it did not end normally (killed) or did not end within the patience.
  int wait() {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string fetchProgram() {
  const char* path = std::getenv("TESSALUNE_FETCH");
  return path != nullptr ? path : (tl::test::buildDir() / "tools" / "fetch" / "tessalune-fetch").string();
}

class FetchTest : public testing::Test {
 protected:
  void SetUp() override {
    content_ = randomBytes(8 * 1000 * 1000 + 3, 7);
    tl::test::writeFile(root_ / "pkg" / "game.zip", content_);
    server_ = std::make_unique<tl::release::ReleaseServer>(tl::release::ReleaseServerOptions{root_.path(), ca_.path()});
  }

  int fetch(const std::string& url, std::vector<std::string> extra = {}) {
    auto child = start(url, std::move(extra));
    return child->wait();
  }
  std::unique_ptr<Child> start(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {fetchProgram(), url, target().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto child = std::make_unique<Child>(arguments, std::vector<std::string>{"TESSALUNE_EXTRA_CA=" + server_->caFile().string()},
                                         out_ / "stderr.txt");
    EXPECT_TRUE(child->started());
    return child;
  }
  fs::path target() const { return out_ / "game.zip"; }
  fs::path resumeFile() const { return out_ / "game.zip.cfg"; }
  std::string messages() const { return tl::test::readFile(out_ / "stderr.txt"); }
  std::vector<std::string> getRanges() const {
    std::vector<std::string> ranges;
    for (const auto& request : server_->requestsFor("/pkg/game.zip")) {
      if (request.method == "GET") ranges.push_back(request.range);
    }
    return ranges;
  }

  tl::test::TempDir root_{"release"}, ca_{"ca"}, out_{"out"};
  std::string content_;
  std::unique_ptr<tl::release::ReleaseServer> server_;
};

TEST_F(FetchTest, KilledRunIsResumedFromTheRecordedPositions) {
  tl::release::Fault slow;
  slow.bytesPerSecond = 1000 * 1000;
  server_->setFault("/pkg/game.zip", slow);
  auto first = start(server_->url("/pkg/game.zip"), {std::to_string(content_.size())});
  // Kill it once the resume file records a tenth of the file.
  nlohmann::json recorded;
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    ASSERT_LT(Clock::now(), deadline) << "the first run never recorded progress";
    recorded = nlohmann::json::parse(tl::test::readFile(resumeFile()), nullptr, false);
    uint64_t stored = 0;
    if (!recorded.is_discarded()) {
      for (const auto& segment : recorded["range"]) stored += segment["seek"].get<uint64_t>();
    }
    if (stored * 10 >= content_.size()) break;
    std::this_thread::sleep_for(20ms);
  }
  first->kill(SIGKILL);
  EXPECT_EQ(first->wait(), -1);

  recorded = nlohmann::json::parse(tl::test::readFile(resumeFile()));  // whole, even though it was killed
  std::vector<std::string> expected;
  for (const auto& segment : recorded["range"]) {
    if (segment["bFinished"].get<bool>()) continue;
    const uint64_t from = segment["start"].get<uint64_t>() + segment["seek"].get<uint64_t>();
    const uint64_t to = segment["start"].get<uint64_t>() + segment["length"].get<uint64_t>() - 1;
    expected.push_back("bytes=" + std::to_string(from) + "-" + std::to_string(to));
  }
  ASSERT_FALSE(expected.empty());
  server_->clearFaults();
  server_->clearRequests();

  ASSERT_EQ(fetch(server_->url("/pkg/game.zip"), {std::to_string(content_.size())}), 0) << messages();
  auto ranges = getRanges();
  std::sort(ranges.begin(), ranges.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected);
  EXPECT_TRUE(tl::test::readFile(target()) == content_) << "the resumed file differs from the served one";
}

TEST_F(FetchTest, AsksTheSizeWhenNotGiven) {
  ASSERT_EQ(fetch(server_->url("/pkg/game.zip")), 0) << messages();
  EXPECT_TRUE(tl::test::readFile(target()) == content_);
}

TEST_F(FetchTest, GivesUpOnAServerThatKeepsFailingAndSaysSo) {
  tl::release::Fault broken;
  broken.errorStatus = 503;
  server_->setFault("/pkg/game.zip", broken);
  EXPECT_EQ(fetch(server_->url("/pkg/game.zip"), {std::to_string(content_.size())}), 2);
  EXPECT_NE(messages().find("giving up"), std::string::npos) << messages();
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(FetchTest, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {{}, {"https://127.0.0.1:1/x"}, {"https://127.0.0.1:1/x", "out", "12kB"}};
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {fetchProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Child child(argv, {}, out_ / "stderr.txt");
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(messages().find("usage"), std::string::npos);
  }
}

// nginx on loopback, HTTPS with byte ranges, configured for this test only.
class Nginx {
 public:
  Nginx(const fs::path& folder, const fs::path& root, const tl::release::LocalCa& ca) {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = freePort();
      const fs::path conf = folder / "nginx.conf";
      tl::test::writeFile(conf, config(folder, root, ca));
      child_ = std::make_unique<Child>(
          std::vector<std::string>{"/usr/sbin/nginx", "-p", folder.string(), "-c", conf.string(), "-e",
                                   (folder / "error.log").string()},
          std::vector<std::string>{}, folder / "nginx.stderr");
      ready_ = waitUntilListening();
    }
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string config(const fs::path& folder, const fs::path& root, const tl::release::LocalCa& ca) const {
    const std::string f = folder.string();
    return "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + f + "/nginx.pid;\n"
           "error_log " + f + "/error.log;\nevents { worker_connections 64; }\n"
           "http {\n  access_log " + f + "/access.log;\n"
           "  client_body_temp_path " + f + "/body;\n  proxy_temp_path " + f + "/proxy;\n"
           "  fastcgi_temp_path " + f + "/fastcgi;\n  uwsgi_temp_path " + f + "/uwsgi;\n  scgi_temp_path " + f + "/scgi;\n"
           "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n"
           "    ssl_certificate " + ca.serverCertFile().string() + ";\n"
           "    ssl_certificate_key " + ca.serverKeyFile().string() + ";\n"
           "    root " + root.string() + ";\n  }\n}\n";
  }
  static uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }
  bool waitUntilListening() {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (connected) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Child> child_;
};

TEST_F(FetchTest, DownloadsFromNginxWithRanges) {
  tl::test::TempDir nginxFolder("nginx");
  Nginx nginx(nginxFolder.path(), root_.path(), tl::release::ensureLocalCa(ca_.path()));
  ASSERT_TRUE(nginx.ready()) << tl::test::readFile(nginxFolder / "error.log");
  ASSERT_EQ(fetch(nginx.url("/pkg/game.zip"), {std::to_string(content_.size())}), 0) << messages();
  EXPECT_TRUE(tl::test::readFile(target()) == content_);
  const std::string log = tl::test::readFile(nginxFolder / "access.log");
  EXPECT_NE(log.find("\"GET /pkg/game.zip HTTP/1.1\" 206"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"GET /pkg/game.zip HTTP/1.1\" 200"), std::string::npos) << log;
}

}  // namespace
