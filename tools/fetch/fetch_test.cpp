// tessalune-fetch as a user runs it: against the release server (killed and resumed, giving up) and nginx.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/nginx.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/release/local_ca.h"
#include "tools/release/release_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
// Only bounds how long polls and child waits may take. It is never a measure of speed.
constexpr auto kPatience = 180s;  // only ever waited for, never asserted on

std::string fetchProgram() {
  const char* path = std::getenv("TESSALUNE_FETCH");
  // TESSALUNE_FETCH overrides the tool's usual location in the build directory.
  return path != nullptr ? path : (tl::test::buildDir() / "tools" / "fetch" / "tessalune-fetch").string();
}

class FetchTest : public testing::Test {
 protected:
  void SetUp() override {
    // 8,000,003 bytes from seed 7. This length cannot be split evenly into 2 or 4 segments.
    content_ = tl::test::randomBytes(8 * 1000 * 1000 + 3, 7);
    tl::test::writeFile(root_ / "pkg" / "game.zip", content_);
    server_ = std::make_unique<tl::release::ReleaseServer>(tl::release::ReleaseServerOptions{root_.path(), ca_.path()});
  }

  // Runs the tool to completion and returns its exit status.
  int fetch(const std::string& url, std::vector<std::string> extra = {}) {
    auto child = start(url, std::move(extra));
    return child->wait();
  }
  std::unique_ptr<tl::test::ChildProcess> start(const std::string& url, std::vector<std::string> extra = {},
                                                std::vector<std::string> environment = {}) {
    std::vector<std::string> arguments = {fetchProgram(), url, target().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // Every run trusts the local server's CA, which dev builds read from TESSALUNE_EXTRA_CA.
    environment.push_back("TESSALUNE_EXTRA_CA=" + server_->caFile().string());
    auto child = std::make_unique<tl::test::ChildProcess>(arguments, environment, out_ / "output.txt");
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // value.
    EXPECT_TRUE(child->started());
    return child;
  }
  fs::path target() const { return out_ / "game.zip"; }
  fs::path resumeFile() const { return out_ / "game.zip.cfg"; }
  std::string messages() const { return tl::test::readFile(out_ / "output.txt"); }
  // Only GET requests count, so the HEAD request made for a missing SIZE never shows up as a
  // range.
  std::vector<std::string> getRanges() const {
    std::vector<std::string> ranges;
    for (const auto& request : server_->requestsFor("/pkg/game.zip")) {
      if (request.method == "GET") ranges.push_back(request.range);
    }
    return ranges;
  }

  // Starts a fetch against a slow server and kills it once the resume file records a tenth of the file;
  // returns what the resume file then holds.
  nlohmann::json killOnceATenthIsRecorded(bool validators) {
    tl::release::Fault slow;
    slow.bytesPerSecond = 300 * 1000;  // the run lasts well past the resume file's first few saves
    slow.noValidators = !validators;
    server_->setFault("/pkg/game.zip", slow);
    // Passing SIZE skips the HEAD request.
    auto first = start(server_->url("/pkg/game.zip"), {std::to_string(content_.size())});
    nlohmann::json recorded;
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "the first run never recorded progress";
        break;
      }
      // Parsed without exceptions, so a resume file that is missing or half-written yields a
      // discarded value and the poll tries again.
      recorded = nlohmann::json::parse(tl::test::readFile(resumeFile()), nullptr, false);
      uint64_t stored = 0;
      if (!recorded.is_discarded()) {
        // The bytes stored are the sum of each segment's seek.
        for (const auto& segment : recorded["range"]) stored += segment["seek"].get<uint64_t>();
      }
      // For example, 800,001 stored bytes gives 8,000,010, which is at least 8,000,003, so the
      // kill happens.
      if (stored * 10 >= content_.size()) break;
      std::this_thread::sleep_for(20ms);
    }
    first->signal(SIGKILL);
    // This is the status ChildProcess reports for a child ended by SIGKILL.
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    // The pacing is dropped for the resumed run. A server without validators is set up again to
    // keep withholding them.
    server_->clearFaults();
    if (!validators) {
      tl::release::Fault plain;
      plain.noValidators = true;
      server_->setFault("/pkg/game.zip", plain);
    }
    // Clearing the requests means getRanges afterwards sees only the next run's requests.
    server_->clearRequests();
    // A strict parse, which throws if the kill left the resume file incomplete.
    return nlohmann::json::parse(tl::test::readFile(resumeFile()));  // whole, even though it was killed
  }

  tl::test::TempDir root_{"release"}, ca_{"ca"}, out_{"out"};
  std::string content_;
  std::unique_ptr<tl::release::ReleaseServer> server_;
};

TEST_F(FetchTest, KilledRunIsResumedFromTheRecordedPositions) {
  // With validators every resumed range is asked "if unchanged"; a server without them is resumed as before.
  for (const bool validators : {true, false}) {
    SCOPED_TRACE(validators ? "server with validators" : "server without validators");
    // Each pass starts from an empty output folder, so nothing carries over from the previous
    // pass.
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    const nlohmann::json recorded = killOnceATenthIsRecorded(validators);
    std::vector<std::string> expected;
    for (const auto& segment : recorded["range"]) {
      // Finished segments must not be asked for again.
      if (segment["bFinished"].get<bool>()) continue;
      // Ranges are inclusive. A segment with start 4000000, seek 500000 and length 4000003 expects
      // bytes=4500000-8000002.
      const uint64_t from = segment["start"].get<uint64_t>() + segment["seek"].get<uint64_t>();
      const uint64_t to = segment["start"].get<uint64_t>() + segment["length"].get<uint64_t>() - 1;
      expected.push_back("bytes=" + std::to_string(from) + "-" + std::to_string(to));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(recorded.contains("validator"), validators);

    ASSERT_EQ(fetch(server_->url("/pkg/game.zip"), {std::to_string(content_.size())}), 0) << messages();
    auto ranges = getRanges();
    // Segments may be requested in any order, so both lists are sorted.
    std::sort(ranges.begin(), ranges.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ranges, expected);
    for (const auto& request : server_->requestsFor("/pkg/game.zip")) {
      if (request.method != "GET") continue;
      // The If-Range header must carry the recorded validator, or be absent when the server gave
      // none.
      EXPECT_EQ(request.ifRange, validators ? recorded["validator"].get<std::string>() : std::string());
    }
    EXPECT_TRUE(tl::test::readFile(target()) == content_) << "the resumed file differs from the served one";
  }
}

TEST_F(FetchTest, FileChangedOnTheServerBetweenRunsIsFetchedAnew) {
  const nlohmann::json recorded = killOnceATenthIsRecorded(true);
  ASSERT_TRUE(recorded.contains("validator"));
  // Same length, other bytes: only the validator tells the versions apart.
  const std::string changed = tl::test::randomBytes(content_.size(), 8);
  const fs::path served = root_ / "pkg" / "game.zip";
  const auto written = fs::last_write_time(served);
  tl::test::writeFile(served, changed);
  // Moves the served file's modification time an hour past the first version's.
  fs::last_write_time(served, written + std::chrono::hours(1));

  ASSERT_EQ(fetch(server_->url("/pkg/game.zip"), {std::to_string(content_.size())}), 0) << messages();
  // The whole result must be the new version.
  EXPECT_TRUE(tl::test::readFile(target()) == changed) << "the result splices two versions of the file";
  const auto resumed = nlohmann::json::parse(tl::test::readFile(resumeFile()));
  // The new run must record the new version's validator.
  EXPECT_NE(resumed["validator"], recorded["validator"]);
}

TEST_F(FetchTest, SlowSegmentIsSplitAndTheSplitPlanResumes) {
  // The connection from byte 0 stalls for good; the other one finishes its segment and takes over the rest of
  // the stalled one. Every other connection is paced, so the run is still going when it is killed once the
  // resume file shows the split; the next run continues the split plan.
  tl::release::Fault stalled;
  // Only the request starting at byte 0 stalls, and only after its first 100000 bytes.
  stalled.stallAfterBytes = 100000;
  stalled.stallFor = tl::release::Fault::kStallForever;
  stalled.onlyFromByte = 0;
  server_->setFault("/pkg/game.zip", stalled);
  tl::release::Fault paced;
  paced.bytesPerSecond = 500 * 1000;  // slow enough for the split to be recorded well before the end
  server_->setFaultForAllPaths(paced);
  auto first = start(server_->url("/pkg/game.zip"), {std::to_string(content_.size())},
                     {"TESSALUNE_FETCH_SEGMENTS=2", "TESSALUNE_FETCH_SPLIT_BYTES=500000"});
  nlohmann::json recorded;
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    ASSERT_LT(Clock::now(), deadline) << "the run never recorded a split";
    recorded = nlohmann::json::parse(tl::test::readFile(resumeFile()), nullptr, false);
    // Two segments can become three only through a split.
    if (!recorded.is_discarded() && recorded["range"].size() >= 3) break;
    std::this_thread::sleep_for(20ms);
  }
  first->signal(SIGKILL);
  EXPECT_EQ(first->wait(), 128 + SIGKILL);
  recorded = nlohmann::json::parse(tl::test::readFile(resumeFile()));

  // Still a file of the documented layout: the segments tile the file in order, with unique names.
  uint64_t next = 0;
  std::set<std::string> names;
  std::vector<std::string> expected;
  for (const auto& segment : recorded["range"]) {
    const uint64_t from = segment["start"].get<uint64_t>();
    const uint64_t length = segment["length"].get<uint64_t>();
    const uint64_t seek = segment["seek"].get<uint64_t>();
    // Each segment must start where the previous one ended.
    EXPECT_EQ(from, next);
    EXPECT_LE(seek, length);
    // Temporary file names must not repeat.
    EXPECT_TRUE(names.insert(segment["tmp"].get<std::string>()).second);
    next = from + length;
    if (!segment["bFinished"].get<bool>()) {
      expected.push_back("bytes=" + std::to_string(from + seek) + "-" + std::to_string(next - 1));
    }
  }
  // Together the segments must cover the whole file.
  EXPECT_EQ(next, content_.size());
  ASSERT_FALSE(expected.empty());

  server_->clearFaults();
  server_->clearRequests();
  auto second = start(server_->url("/pkg/game.zip"), {std::to_string(content_.size())},
                      {"TESSALUNE_FETCH_SPLIT_BYTES=0"});
  ASSERT_EQ(second->wait(), 0) << messages();
  auto ranges = getRanges();
  std::sort(ranges.begin(), ranges.end());
  // An attempt that failed on the way is asked again for the same bytes; that is a retry, not another range.
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected) << "the resumed run fetches exactly what the split plan still missed";
  EXPECT_TRUE(tl::test::readFile(target()) == content_) << "the resumed file differs from the served one";
}

TEST_F(FetchTest, SegmentCountCanBeSetForComparisons) {
  auto child = start(server_->url("/pkg/game.zip"), {std::to_string(content_.size())}, {"TESSALUNE_FETCH_SEGMENTS=4"});
  ASSERT_EQ(child->wait(), 0) << messages();
  // Four segments means four GET requests.
  EXPECT_EQ(getRanges().size(), 4u);
  EXPECT_TRUE(tl::test::readFile(target()) == content_);
  // "0" and "10" are outside 1 to 9, and "four" is not digits. Each is refused with status 1.
  for (const char* bad : {"0", "10", "four"}) {
    SCOPED_TRACE(bad);
    auto refused = start(server_->url("/pkg/game.zip"), {}, {std::string("TESSALUNE_FETCH_SEGMENTS=") + bad});
    EXPECT_EQ(refused->wait(), 1);
  }
}

TEST_F(FetchTest, AsksTheSizeWhenNotGiven) {
  ASSERT_EQ(fetch(server_->url("/pkg/game.zip")), 0) << messages();
  EXPECT_TRUE(tl::test::readFile(target()) == content_);
}

TEST_F(FetchTest, GivesUpOnAServerThatKeepsFailingAndSaysSo) {
  // Every request for the file answers 503, so failures pile up without any progress.
  tl::release::Fault broken;
  broken.errorStatus = 503;
  server_->setFault("/pkg/game.zip", broken);
  EXPECT_EQ(fetch(server_->url("/pkg/game.zip"), {std::to_string(content_.size())}), 2);
  EXPECT_NE(messages().find("giving up"), std::string::npos) << messages();
  // Only the resume files may be left behind. PATH itself is never created.
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(FetchTest, RefusesBadArguments) {
  // The three cases are no arguments, a URL alone, and a SIZE that is not digits. Port 1 is never
  // contacted.
  const std::vector<std::vector<std::string>> cases = {{}, {"https://127.0.0.1:1/x"}, {"https://127.0.0.1:1/x", "out", "12kB"}};
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {fetchProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    tl::test::ChildProcess child(argv, {}, out_ / "output.txt");
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(messages().find("usage"), std::string::npos);
  }
}

TEST_F(FetchTest, DownloadsFromNginxWithRanges) {
  // Skipped, with the reason given, where nginx is not installed.
  if (!tl::test::Nginx::installed()) GTEST_SKIP() << tl::test::Nginx::unavailableReason();
  const tl::release::LocalCa ca = tl::release::ensureLocalCa(ca_.path());
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    // Removing the target and resume file makes each protocol start a fresh download instead of
    // resuming.
    fs::remove(target());
    fs::remove(resumeFile());
    tl::test::Nginx nginx({root_.path(), ca.serverCertFile(), ca.serverKeyFile(), http2});
    ASSERT_TRUE(nginx.ready()) << nginx.errorLog();
    ASSERT_EQ(fetch(nginx.url("/pkg/game.zip"), {std::to_string(content_.size())}), 0) << messages();
    EXPECT_TRUE(tl::test::readFile(target()) == content_);
    const std::string protocol = http2 ? "HTTP/2.0" : "HTTP/1.1";
    const std::string log = nginx.accessLog();
    // At least one 206 and no 200 means every GET was served as a range.
    EXPECT_NE(log.find("\"GET /pkg/game.zip " + protocol + "\" 206"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"GET /pkg/game.zip " + protocol + "\" 200"), std::string::npos) << log;
    // The resume file must record that the server supports resuming.
    EXPECT_TRUE(nlohmann::json::parse(tl::test::readFile(resumeFile()))["supportResume"].get<bool>());
  }
}

}  // namespace
