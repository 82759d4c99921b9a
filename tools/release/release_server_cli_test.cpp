// The command-line server as the demo, browser tests and benchmarks start it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/release/fault.h"
#include "tools/release/test_fetch.h"

namespace tl::release {
namespace {

namespace fs = std::filesystem;

// Puts the server binary path from TL_RELEASE_SERVER_BINARY in front as argv[0] and launches it as
// a child process, so each test can signal it, wait for it and read its exit status.
std::unique_ptr<tl::test::ChildProcess> serve(std::vector<std::string> args) {
  args.insert(args.begin(), TL_RELEASE_SERVER_BINARY);
  return std::make_unique<tl::test::ChildProcess>(args);
}

// Runs the binary as the header of this file describes, with a port file, a JSON-lines log and one
// fault that drops a 5000-byte file after 100 bytes, for the first request only (times=1).
TEST(ReleaseServerCliTest, ServesWritesItsPortAndLogsThenStopsOnSigterm) {
  tl::test::TempDir dir("cli");
  tl::test::writeFile(dir / "root/pl/up1_patchlist_prod", "{}");
  tl::test::writeFile(dir / "root/pkg/a.bin", std::string(5000, 'a'));
  const auto server = serve({"--root", (dir / "root").string(), "--ca-dir", (dir / "ca").string(), "--port-file",
                           (dir / "port").string(), "--log", (dir / "log.jsonl").string(), "--fault",
                           "/pkg/a.bin:drop=100,times=1"});
  ASSERT_TRUE(server->started());
  // Polls for up to 600 × 100 ms = 60 s. main writes the port file under a temporary name and
  // renames it, so once the file exists it holds the whole number.
  for (int i = 0; i < 600 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(dir / "port"));
  const std::string origin = "https://127.0.0.1:" + std::to_string(std::stoi(tl::test::readFile(dir / "port")));
  const fs::path ca = dir / "ca/ca.pem";

  // This request uses up the single drop: it gets 100 of 5000 bytes and then the connection is
  // cut, which curl reports as a partial file.
  EXPECT_EQ(test::fetch({origin + "/pkg/a.bin", ca}).code, CURLE_PARTIAL_FILE);
  // The fault is now spent, so the range 10-19 comes back whole as ten 'a' bytes. The log shows
  // the helper sent it as "bytes=10-19".
  EXPECT_EQ(test::fetch({origin + "/pkg/a.bin", ca, "10-19"}).body, std::string(10, 'a'));
  EXPECT_EQ(test::fetch({origin + "/pl/up1_patchlist_prod?7", ca}).body, "{}");

  // SIGTERM reaches main's sigwait, which stops the server and returns 0. The log is flushed after
  // each line, so all three lines are in the file.
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(), 0);
  std::istringstream lines(tl::test::readFile(dir / "log.jsonl"));
  std::vector<nlohmann::json> log;
  for (std::string line; std::getline(lines, line);) log.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(log.size(), 3u);
  // The first entry shows the full set of logged keys (If-Range is not among them), and bodyBytes
  // 100 matches the drop.
  EXPECT_EQ(log[0], nlohmann::json({{"method", "GET"}, {"path", "/pkg/a.bin"}, {"query", ""}, {"range", ""},
                                    {"status", 200}, {"bodyBytes", 100}}));
  EXPECT_EQ(log[1].at("range"), "bytes=10-19");
  EXPECT_EQ(log[1].at("status"), 206);
  EXPECT_EQ(log[2].at("query"), "7");
}

// The test expects exit status 2 in each case: no arguments at all (no --root), an unknown option,
// a fault rule with an unknown key, and a root that is not a folder.
TEST(ReleaseServerCliTest, RejectsBadArgumentsWithUsage) {
  tl::test::TempDir dir("cli");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--root", dir.path().string(), "--bogus"},
      {"--root", dir.path().string(), "--fault", "/x:explode"},
      {"--root", (dir / "missing").string()},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto server = serve(args);
    // started() only shows that the process was launched; the failure shows up in the exit code.
    ASSERT_TRUE(server->started());
    EXPECT_EQ(server->wait(), 2);
  }
}

TEST(FaultRuleTest, ReadsEveryKey) {
  // The rule has the form PATH:key[=value],...; each key sets one Fault field
  // (drop→dropAfterBytes, status→errorStatus, stall→stallFor in seconds,
  // stall-after→stallAfterBytes, rate→bytesPerSecond, from-byte→onlyFromByte). "*" stays as the
  // path.
  const PathFault all = parseFaultRule("*:drop=10,ignore-range,status=503,stall=2,stall-after=7,rate=1000,"
                                       "lower-case-content-range,other-range,short-range,redirect=/b.zip,times=3,"
                                       "from-byte=0");
  EXPECT_EQ(all.path, "*");
  EXPECT_EQ(all.fault.dropAfterBytes, 10u);
  EXPECT_TRUE(all.fault.ignoreRange);
  EXPECT_EQ(all.fault.errorStatus, 503);
  EXPECT_EQ(all.fault.stallFor, std::chrono::seconds(2));
  EXPECT_EQ(all.fault.stallAfterBytes, 7u);
  EXPECT_EQ(all.fault.bytesPerSecond, 1000u);
  EXPECT_TRUE(all.fault.lowerCaseContentRange);
  EXPECT_TRUE(all.fault.otherRange);
  EXPECT_TRUE(all.fault.shortRange);
  EXPECT_EQ(all.fault.redirectTo, "/b.zip");
  EXPECT_EQ(all.fault.times, 3u);
  EXPECT_EQ(all.fault.onlyFromByte, 0u);
  EXPECT_EQ(parseFaultRule("/pkg/a.zip:stall=forever").fault.stallFor, Fault::kStallForever);

  // The rejected rules are: an empty rule; one with no colon; a path that is neither "/..." nor
  // "*"; an empty key list; a key missing its value; a non-numeric value; status 200; an unknown
  // key; and redirect or from-byte with no value.
  for (const char* bad : {"", "/a", "pkg:drop=1", "/a:", "/a:drop", "/a:drop=x", "/a:status=200", "/a:fly=1", "/a:redirect",
                          "/a:from-byte"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseFaultRule(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace tl::release
