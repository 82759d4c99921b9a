/*
 * Tests run a Downloader against a local release server that serves 3,000,007 random bytes, with
 * an Owner that records every report the engine makes. Faults set per path on the server make it
 * drop, stall, slow down, refuse or misanswer byte ranges. Each test then checks the requests the
 * server saw, the finished file, the resume file's JSON and the totals reported. Some tests use
 * RangeWorker and DownloadWriter alone, to check what a single segment does with a wrong answer or
 * a failed write.
 */
#include "download/downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "download/download_writer.h"
#include "download/http_trust.h"
#include "download/range_worker.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "tests/support/child_process.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
// A missing report makes waitUntil return false after this long, so the test fails instead of
// hanging; the bound is generous so that slow machines still pass.
constexpr auto kPatience = 120s;  // only ever waited for, never asserted on

using test::randomBytes;

// The owner's side: records every report; answers network errors at once when told to.
class Owner : public IDownloadCallBack, public IDownloadStateCallBack {
 public:
  void OnStart(const std::string&) override { update([&] { ++starts; }); }
  void OnProgressPercent(int, unsigned int, const std::string&) override {}
  void OnProgress(uint64_t bytes, const std::string&) override { update([&] { totals.push_back(bytes); }); }
  void OnFinish(const std::string& name) override { update([&] { finished.push_back(name); }); }
  void OnNetworkError() override {
    update([&] { ++networkErrors; });
    // When answer is empty the owner stays silent, and the test itself decides when or whether
    // Continue is called.
    if (answer) engine->Continue(*answer);  // before the failed worker starts to wait
  }
  void OnNetworkRecovered() override { update([&] { ++recovered; }); }
  void OnDownloadError() override { update([&] { ++downloadErrors; }); }

  // Returns false when the condition is still false after kPatience; callers ASSERT on it.
  bool waitUntil(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, condition);
  }
  bool waitForFinish() {
    return waitUntil([&] { return !finished.empty(); });
  }

  Downloader* engine = nullptr;
  std::optional<bool> answer = true;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> finished;
  std::vector<uint64_t> totals;
  int starts = 0;
  int networkErrors = 0;
  int recovered = 0;
  int downloadErrors = 0;

 private:
  // Changes the fields under the mutex so a waiting predicate sees them consistent, then notifies
  // after unlocking so the woken waiter can take the lock at once.
  void update(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

class DownloaderTest : public testing::Test {
 protected:
  // Passed as the processor count at 261, which gives the three-segment plan that every expected
  // range list below relies on.
  static constexpr unsigned kSegments = 3;
  static constexpr const char* kPath = "/pkg/game.zip";

  void SetUp() override {
    // 3,000,007 bytes split three ways gives segments of 1000002, 1000002 and 1000003 bytes, as
    // the ranges at 338 show; the last one takes the extra byte.
    content_ = randomBytes(3 * 1000 * 1000 + 7, 42);
    test::writeFile(root_ / "pkg" / "game.zip", content_);
    server_ = std::make_unique<release::ReleaseServer>(release::ReleaseServerOptions{root_.path(), ca_.path()});
    // The server's certificate comes from its own CA, which the engine is made to trust here;
    // TearDown resets it.
    setExtraCaBundle(server_->caFile().string());
    dst_ = platform::toWindowsPath(out_.path()) + L"\\game.zip";
    // The owner serves as both the progress and the state callback.
    engine_ = std::make_unique<Downloader>(&owner_, &owner_, kSegments);
    owner_.engine = engine_.get();
  }
  void TearDown() override {
    // The destructor stops and joins every engine thread, so none is still running when the CA
    // bundle is reset.
    engine_.reset();
    setExtraCaBundle("");
  }

  std::filesystem::path target() const { return out_ / "game.zip"; }
  // The engine keeps the temporary file and the resume file beside the target under these names,
  // as the tests below assert.
  std::filesystem::path temporary() const { return out_ / "game.zip.downloading"; }
  std::filesystem::path resumeFile() const { return out_ / "game.zip.cfg"; }
  std::string url() const { return server_->url(kPath); }
  void download() { engine_->Download(url(), dst_, content_.size()); }

  std::vector<std::string> getRanges() const {
    std::vector<std::string> ranges;
    for (const auto& request : server_->requestsFor(kPath)) {
      // Only GETs are kept; a request without a Range header gives "", which is how a whole-file
      // request shows.
      if (request.method == "GET") ranges.push_back(request.range);
    }
    return ranges;
  }
  bool headRequested() const {
    for (const auto& request : server_->requestsFor(kPath)) {
      if (request.method == "HEAD") return true;
    }
    return false;
  }
  // Throws when the resume file is not JSON, which fails the test.
  nlohmann::json storedState() const { return nlohmann::json::parse(test::readFile(resumeFile())); }

  // A resume file as an earlier run would have left it, with `seeks` per segment of the 3-segment plan.
  void writeEarlierRun(const std::vector<uint64_t>& seeks, bool supportResume = true) {
    DownloadState state;
    state.supportResume = supportResume;
    state.size = content_.size();
    state.url = url();
    state.dst = dst_;
    state.range = planSegments(dst_, state.size, true, kSegments);
    // The file is zero-filled to the full size, and each segment's first `seek` bytes are copied
    // in. For {1000002, 120, 500000}, segment 0 is complete, segment 1 holds bytes 1000002 to
    // 1000121, and segment 2 holds 2000004 to 2500003.
    std::string partial(content_.size(), '\0');
    for (size_t i = 0; i < seeks.size(); ++i) {
      state.range[i].seek = seeks[i];
      // A segment is recorded as finished only when its seek reaches its length.
      state.range[i].bFinished = seeks[i] == state.range[i].length;
      partial.replace(state.range[i].start, seeks[i], content_.substr(state.range[i].start, seeks[i]));
    }
    test::writeFile(temporary(), partial);
    ASSERT_TRUE(writeResumeFile(resumeFilePath(dst_), state));
  }
  std::vector<uint64_t> planStarts() const {
    std::vector<uint64_t> starts;
    for (const auto& segment : planSegments(dst_, content_.size(), true, kSegments)) starts.push_back(segment.start);
    return starts;
  }
  static uint64_t rangeStart(const std::string& header) {
    // "bytes=1000122-2000003" gives 1000122, because stoull stops at the '-'.
    return std::stoull(header.substr(header.find('=') + 1));
  }

  void expectCompleteFile() {
    ASSERT_TRUE(owner_.waitForFinish());
    // The finished name is reported in its ANSI form, not as the wide destination path.
    EXPECT_EQ(owner_.finished.front(), platform::toAnsi(dst_));
    EXPECT_TRUE(test::readFile(target()) == content_) << "the finished file differs from the served one";
    EXPECT_FALSE(std::filesystem::exists(temporary()));
    EXPECT_TRUE(std::filesystem::exists(resumeFile())) << "the resume file stays beside the package";
  }

  test::TempDir root_{"release"}, ca_{"ca"}, out_{"out"};
  std::string content_;
  std::unique_ptr<release::ReleaseServer> server_;
  std::wstring dst_;
  Owner owner_;
  std::unique_ptr<Downloader> engine_;
};

TEST_F(DownloaderTest, DownloadsEverySegmentWithItsOwnRange) {
  download();
  expectCompleteFile();
  EXPECT_EQ(engine_->GetWorkerCount(), 3);
  auto ranges = getRanges();
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-1000001", "bytes=1000002-2000003", "bytes=2000004-3000006"}));
  EXPECT_EQ(owner_.totals.back(), content_.size());
  const auto state = storedState();
  EXPECT_EQ(state["range"].size(), 3u);
  for (const auto& segment : state["range"]) EXPECT_TRUE(segment["bFinished"].get<bool>());
}

TEST_F(DownloaderTest, CompletesDespiteConnectionsDroppedInEverySegment) {
  release::Fault drops;
  drops.dropAfterBytes = 150000;
  drops.times = 12;
  server_->setFault(kPath, drops);
  download();
  expectCompleteFile();
  // Each of the 12 drops is reported, so there are at least 12 network errors, and at least one
  // recovery follows.
  EXPECT_GE(owner_.networkErrors, 12);
  EXPECT_GE(owner_.recovered, 1);
  // Every segment failed and went on from where its bytes ended, not from its start.
  std::set<uint64_t> resumedSegments;
  const auto starts = planStarts();
  for (const auto& range : getRanges()) {
    const uint64_t start = rangeStart(range);
    if (std::find(starts.begin(), starts.end(), start) == starts.end()) {
      // A GET that does not start at a planned start is a resumed one. upper_bound gives the index
      // of the first start above it, so a resume at 150000 gives 1, one in segment 1 gives 2 and
      // one in segment 2 gives 3. Three entries therefore mean every segment resumed.
      resumedSegments.insert(std::upper_bound(starts.begin(), starts.end(), start) - starts.begin());
    }
  }
  EXPECT_EQ(resumedSegments.size(), 3u);
}

TEST_F(DownloaderTest, ServerWithoutRangesGivesOneSegmentWithoutRange) {
  release::Fault ignore;
  ignore.ignoreRange = true;
  server_->setFault(kPath, ignore);
  download();
  expectCompleteFile();
  EXPECT_EQ(engine_->GetWorkerCount(), 1);
  EXPECT_EQ(getRanges(), (std::vector<std::string>{""}));
  // With ranges ignored, the resume file records that resuming is not supported.
  EXPECT_FALSE(storedState()["supportResume"].get<bool>());
}

// Answers to a byte range that are not exactly that range.
std::vector<std::pair<const char*, release::Fault>> wrongRangeAnswers() {
  release::Fault whole, other, shorter;
  whole.ignoreRange = true;
  other.otherRange = true;
  shorter.shortRange = true;
  return {{"200 with the whole file", whole}, {"206 with another range", other}, {"206 with half the range", shorter}};
}

TEST_F(DownloaderTest, RangeAnsweredOtherwiseFallsBackToOneSegmentFromZero) {
  for (const auto& [name, fault] : wrongRangeAnswers()) {
    SCOPED_TRACE(name);
    // The target, the server's log and the owner's lists carry over between cases, so each case
    // starts without them.
    std::filesystem::remove(target());
    // The earlier run stores 1000002 + 400000 = 1400002 bytes, which is the first total expected
    // at 408.
    writeEarlierRun({1000002, 400000, 0});
    server_->setFault(kPath, fault);
    server_->clearRequests();
    owner_.finished.clear();
    owner_.totals.clear();
    download();
    expectCompleteFile();
    const auto ranges = getRanges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.back(), "") << "the last request asks for the whole file";
    // Exactly one whole-file request is made, even though both unfinished segments could be
    // refused.
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 1);
    const auto state = storedState();
    EXPECT_FALSE(state["supportResume"].get<bool>());
    ASSERT_EQ(state["range"].size(), 1u);
    EXPECT_FALSE(state["range"][0]["bRange"].get<bool>());
    EXPECT_EQ(state["range"][0]["start"], 0);
    EXPECT_EQ(state["range"][0]["length"], content_.size());
    // The bytes fetched again from zero are not progress lost: a speed computed from the difference stays sane.
    EXPECT_EQ(owner_.totals.front(), 1000002u + 400000);
    EXPECT_TRUE(std::is_sorted(owner_.totals.begin(), owner_.totals.end()));
    EXPECT_EQ(owner_.totals.back(), content_.size());
  }
}

TEST_F(DownloaderTest, ProgressNeverGoesBackWhenAnAnswerWithoutRangesStartsOver) {
  release::Fault dropWithoutRanges;
  dropWithoutRanges.ignoreRange = true;
  dropWithoutRanges.dropAfterBytes = 1500000;
  dropWithoutRanges.times = 2;  // the probe, then the first transfer
  server_->setFault(kPath, dropWithoutRanges);
  download();
  expectCompleteFile();
  EXPECT_EQ(getRanges(), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(owner_.networkErrors, 1);
  EXPECT_TRUE(std::is_sorted(owner_.totals.begin(), owner_.totals.end()));
  EXPECT_EQ(owner_.totals.back(), content_.size());
}

TEST_F(DownloaderTest, WrongAnswerToARangeIsNeverStoredAtTheSegmentOffset) {
  const std::wstring file = platform::toWindowsPath(out_ / "direct.downloading");
  for (const auto& [name, fault] : wrongRangeAnswers()) {
    SCOPED_TRACE(name);
    server_->setFault(kPath, fault);
    auto writer = std::make_shared<DownloadWriter>(file);
    ASSERT_TRUE(writer->Open(content_.size()));
    RangeWorker worker(&owner_, writer);
    // Segment 1 starts at byte 1000002; an all-zero file afterwards shows that nothing was written
    // there or anywhere else.
    range_info segment = planSegments(dst_, content_.size(), true, kSegments)[1];
    EXPECT_FALSE(worker.Run(url(), segment));
    EXPECT_TRUE(worker.rangeRefused());
    EXPECT_TRUE(writer->Close());
    // A refused range reports no progress to the owner.
    EXPECT_TRUE(owner_.totals.empty());
    EXPECT_TRUE(test::readFile(out_ / "direct.downloading") == std::string(content_.size(), '\0'));
  }
}

TEST_F(DownloaderTest, FailedWriteEndsTheAttemptWithoutCountingTheBytes) {
  auto writer = std::make_shared<DownloadWriter>(platform::toWindowsPath(out_ / "closed.downloading"));
  ASSERT_TRUE(writer->Open(content_.size()));
  // The writer is closed before the worker uses it, so its first write fails.
  EXPECT_TRUE(writer->Close());
  RangeWorker worker(&owner_, writer);
  EXPECT_FALSE(worker.Run(url(), planSegments(dst_, content_.size(), true, kSegments)[0]));
  // A write failure ends the attempt without being taken for a refused range.
  EXPECT_TRUE(worker.writeFailed());
  EXPECT_FALSE(worker.rangeRefused());
  EXPECT_TRUE(owner_.totals.empty());
}

TEST_F(DownloaderTest, RejectedSegmentOptionMeansNoRequest) {
  auto writer = std::make_shared<DownloadWriter>(platform::toWindowsPath(out_ / "direct.downloading"));
  ASSERT_TRUE(writer->Open(content_.size()));
  // The library refuses a negative connect time-out, the last option of the chain.
  RangeWorker worker(&owner_, writer, 1, -1);
  EXPECT_FALSE(worker.Run(url(), planSegments(dst_, content_.size(), true, kSegments)[0]));
  // No OnStart and no request reach the server, so a rejected option stops the worker before any
  // transfer.
  EXPECT_EQ(owner_.starts, 0) << "no attempt was started";
  EXPECT_EQ(server_->requestCount(kPath), 0u);
}

// What md5sum, written by others, says of a file.
std::string md5sumOf(const std::filesystem::path& file) {
  const test::CommandResult result = test::runCommand("md5sum " + test::shellQuoted(test::toolPath(file)));
  EXPECT_EQ(result.status, 0);
  // md5sum prints the digest, then a space and the file name; only the digest is kept.
  return result.output.substr(0, result.output.find(' '));
}

TEST_F(DownloaderTest, DigestHandedOverEqualsMd5sumOfTheFile) {
  // Every way the bytes can arrive: in parallel, resumed with some segments done, from a server without ranges
  // whose transfer starts over from byte 0, and split between connections.
  release::Fault dropWithoutRanges;
  dropWithoutRanges.ignoreRange = true;
  dropWithoutRanges.dropAfterBytes = 1500000;
  dropWithoutRanges.times = 2;
  release::Fault slowFirst;
  // The transfer from byte 0 is held to 300000 bytes per second, so the first segment's 1000002
  // bytes take over three seconds while the others finish. With the threshold at 200000, a
  // connection that is done takes over its end, and this is why the resume file at 505 holds more
  // than three segments.
  slowFirst.bytesPerSecond = 300 * 1000;
  slowFirst.onlyFromByte = 0;
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"parallel", [] {}},
      {"resumed", [&] { writeEarlierRun({1000002, 120, 1000003}); }},
      {"started over without ranges", [&] { server_->setFault(kPath, dropWithoutRanges); }},
      {"split", [&] {
         engine_->setSplitThreshold(200000);
         server_->setFault(kPath, slowFirst);
       }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    // Without these removals the files of the previous case would be resumed; the "resumed" case
    // writes its own afterwards in prepare.
    for (const auto& file : {target(), temporary(), resumeFile()}) std::filesystem::remove(file);
    // Faults are cleared before prepare, since prepare may set one. The 200000 threshold from the
    // split case stays on the engine for the downloads in the second loop.
    server_->clearFaults();
    server_->clearRequests();
    owner_.finished.clear();
    prepare();
    download();
    expectCompleteFile();
    const auto offered = engine_->offeredDigest(dst_);
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(*offered, md5sumOf(target()));
  }
  // This is the resume file of the last case, the split one.
  EXPECT_GT(storedState()["range"].size(), kSegments) << "the last case split a segment";

  // A file replaced or rewritten since is no longer the one the digest belongs to.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"replaced", [&] {
         test::writeFile(out_ / "other", content_);
         // The bytes are the same but the file is new, so the offer goes: the digest belongs to
         // the file's stamp, not to its content.
         std::filesystem::rename(out_ / "other", target());
       }},
      {"cut short", [&] { std::filesystem::resize_file(target(), content_.size() - 1); }},
      {"removed", [&] { std::filesystem::remove(target()); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    for (const auto& file : {target(), temporary(), resumeFile()}) std::filesystem::remove(file);
    owner_.finished.clear();
    download();
    expectCompleteFile();
    ASSERT_TRUE(engine_->offeredDigest(dst_).has_value());
    change();
    EXPECT_FALSE(engine_->offeredDigest(dst_).has_value());
  }
}

TEST_F(DownloaderTest, OneEngineDownloadsFilesOneAfterAnother) {
  const std::string second = randomBytes(200000, 9);
  test::writeFile(root_ / "pkg" / "setup.exe", second);
  download();
  ASSERT_TRUE(owner_.waitForFinish());
  // The second download starts only after the first has reported its finish.
  engine_->Download(server_->url("/pkg/setup.exe"), platform::toWindowsPath(out_.path()) + L"\\setup.exe", second.size());
  ASSERT_TRUE(owner_.waitUntil([&] { return owner_.finished.size() == 2; }));
  EXPECT_TRUE(test::readFile(target()) == content_);
  EXPECT_TRUE(test::readFile(out_ / "setup.exe") == second);
}

TEST_F(DownloaderTest, ResumesEachSegmentFromItsRecordedPosition) {
  writeEarlierRun({1000002, 120, 500000});
  download();
  expectCompleteFile();
  auto ranges = getRanges();
  std::sort(ranges.begin(), ranges.end());
  // Segment 0 is already complete; segment 1 resumes at 1000002 + 120 = 1000122 and segment 2 at
  // 2000004 + 500000 = 2500004.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=1000122-2000003", "bytes=2500004-3000006"}));
  EXPECT_FALSE(headRequested()) << "a usable resume file is not probed again";
  ASSERT_FALSE(owner_.totals.empty());
  EXPECT_EQ(owner_.totals.front(), 1000002u + 120 + 500000) << "progress starts from what is already stored";
}

TEST_F(DownloaderTest, StartsAfreshWithAResumeFileItCannotUse) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"truncated", [&] {
         std::string text = test::readFile(resumeFile());
         test::writeFile(resumeFile(), text.substr(0, text.size() / 2));
       }},
      {"another target's", [&] {
         auto state = storedState();
         state["dst"] = "C:\\Windows\\elsewhere.zip";
         test::writeFile(resumeFile(), state.dump());
       }},
      {"another package size's", [&] {
         auto state = storedState();
         state["size"] = 1000;
         test::writeFile(resumeFile(), state.dump());
       }},
      {"a server without ranges", [&] {
         auto state = storedState();
         state["supportResume"] = false;
         test::writeFile(resumeFile(), state.dump());
       }},
      {"without segments", [&] {
         auto state = storedState();
         state["range"] = nlohmann::json::array();
         test::writeFile(resumeFile(), state.dump());
       }},
      {"with a temporary file of another size", [&] { test::writeFile(temporary(), "short"); }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(target());
    writeEarlierRun({1000002, 120, 500000});
    // Each spoil runs after a usable resume file has been written, so the only thing that sends
    // the engine back to all three full ranges is the spoiled part.
    spoil();
    server_->clearRequests();
    owner_.finished.clear();
    download();
    expectCompleteFile();
    auto ranges = getRanges();
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-1000001", "bytes=1000002-2000003", "bytes=2000004-3000006"}));
  }
}

TEST_F(DownloaderTest, CompletedSegmentsAreNotFetchedAgain) {
  // The last segment's bytes are all there but the run ended before it was recorded as finished.
  writeEarlierRun({1000002, 1000002, 1000003});
  auto state = storedState();
  state["range"][2]["bFinished"] = false;
  test::writeFile(resumeFile(), state.dump());
  download();
  expectCompleteFile();
  // No GET at all: a segment whose seek equals its length is not fetched again, even when it is
  // not marked finished.
  EXPECT_TRUE(getRanges().empty());
}

TEST_F(DownloaderTest, StopWakesAWorkerWaitingForTheAnswer) {
  // The owner never answers, so the failed worker keeps waiting for Continue until Stop wakes it.
  owner_.answer.reset();
  release::Fault broken;
  broken.errorStatus = 503;
  server_->setFault(kPath, broken);
  download();
  ASSERT_TRUE(owner_.waitUntil([&] { return owner_.networkErrors >= 1; }));
  // Stop runs on another thread so that the test can bound how long it waits for it.
  auto stopped = std::async(std::launch::async, [&] { engine_->Stop(); });
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(owner_.finished.empty());
}

TEST_F(DownloaderTest, StopEndsAStalledTransfer) {
  release::Fault stall;
  stall.stallFor = release::Fault::kStallForever;
  stall.stallAfterBytes = 1000;
  server_->setFault(kPath, stall);
  download();
  ASSERT_TRUE(server_->waitForRequests(4, kPatience));
  auto stopped = std::async(std::launch::async, [&] { engine_->Stop(); });
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(owner_.finished.empty());
  EXPECT_EQ(owner_.networkErrors, 0) << "a stop is not a network failure";
}

TEST_F(DownloaderTest, OnlyTheFirstFailureWaitsForTheAnswer) {
  // One segment, so that its failures come one after the other.
  engine_ = std::make_unique<Downloader>(&owner_, &owner_, 1);
  owner_.engine = engine_.get();
  owner_.answer.reset();
  release::Fault drops;
  drops.dropAfterBytes = 100000;
  drops.times = 2;
  server_->setFault(kPath, drops);
  download();
  ASSERT_TRUE(owner_.waitUntil([&] { return owner_.networkErrors >= 1; }));
  engine_->Continue(true);  // the only answer: the second failure must not wait for another
  expectCompleteFile();
  EXPECT_EQ(owner_.networkErrors, 2);
  // Three GETs: the two that were dropped and the one that completed.
  EXPECT_EQ(getRanges().size(), 3u);
}

TEST_F(DownloaderTest, DestructionStopsRunningTransfersFirst) {
  release::Fault slow;
  // A slow transfer makes sure the engine is destroyed while bytes are still coming in.
  slow.bytesPerSecond = 100 * 1000;  // each segment would take about ten seconds
  server_->setFault(kPath, slow);
  download();
  ASSERT_TRUE(owner_.waitUntil([&] { return !owner_.totals.empty(); }));
  engine_.reset();
  uint64_t sent = 0;
  for (const auto& request : server_->requestsFor(kPath)) sent += request.bodyBytes;
  // The server sent fewer bytes than the file holds, so the transfers were cut off rather than run
  // to their end.
  EXPECT_LT(sent, content_.size()) << "the transfers were waited for instead of stopped";
  EXPECT_TRUE(owner_.finished.empty());
}

TEST_F(DownloaderTest, GivingUpLeavesTheFileUnfinished) {
  // The owner answers false from within the callback, so failed segments end instead of retrying.
  owner_.answer = false;
  release::Fault broken;
  broken.errorStatus = 500;
  server_->setFault(kPath, broken);
  download();  // the probe fails too, so this is one segment
  ASSERT_TRUE(owner_.waitUntil([&] { return owner_.networkErrors >= 1; }));
  engine_->Stop();
  EXPECT_EQ(owner_.networkErrors, 1) << "no retry after the refusal";
  EXPECT_TRUE(owner_.finished.empty());
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(DownloaderTest, FailedRenameIsReportedAndRetried) {
  // A non-empty directory where the target belongs makes the final rename fail after the whole
  // file has been downloaded.
  std::filesystem::create_directories(target() / "in-the-way");
  download();
  ASSERT_TRUE(owner_.waitUntil([&] { return owner_.downloadErrors >= 1; }));
  EXPECT_TRUE(owner_.finished.empty());
  std::filesystem::remove_all(target());
  // Once the directory is gone, the retry only renames the complete file.
  engine_->Continue(true);
  expectCompleteFile();
}

TEST_F(DownloaderTest, UnwritableTemporaryFileIsReportedAndTheRetryStartsAgain) {
  const std::wstring nowhere = platform::toWindowsPath(out_ / "missing-folder") + L"\\game.zip";
  // The folder does not exist, so the temporary file cannot be prepared and no GET is ever sent
  // (687).
  engine_->Download(url(), nowhere, content_.size());
  ASSERT_TRUE(owner_.waitUntil([&] { return owner_.downloadErrors >= 1; }));
  EXPECT_TRUE(getRanges().empty());
  std::filesystem::create_directories(out_ / "missing-folder");
  // After OnDownloadError, Continue(true) starts the whole download again with the same arguments.
  engine_->Continue(true);
  ASSERT_TRUE(owner_.waitForFinish());
  EXPECT_TRUE(test::readFile(out_ / "missing-folder" / "game.zip") == content_);
}

TEST_F(DownloaderTest, SegmentThreadThatCannotStartIsReportedAndTheRetryStartsAgain) {
  std::atomic<int> started{0};
  engine_ = std::make_unique<Downloader>(&owner_, &owner_, kSegments, [&](std::function<void()> body) {
    // Only the second thread start throws; the counter keeps rising, so every start after the
    // retry succeeds.
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  owner_.engine = engine_.get();
  download();
  ASSERT_TRUE(owner_.waitUntil([&] { return owner_.downloadErrors >= 1; }));
  EXPECT_TRUE(owner_.finished.empty());
  engine_->Continue(true);
  expectCompleteFile();
  // A single error: the retried download started all its threads.
  EXPECT_EQ(owner_.downloadErrors, 1);
}

}  // namespace
}  // namespace tl
