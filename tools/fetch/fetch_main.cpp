// tessalune-fetch URL PATH [SIZE]: runs the installer's segmented download engine alone, answering network
// errors as the installer window does. A release engineer checks a server with it; the benchmarks time it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "download/download_state.h"
#include "download/downloader.h"
#include "download/http_transfer.h"
#include "download/md5_digest.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/winpath.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Exit status 1 covers the argument errors found before the download starts: wrong argument count,
// an unusable PATH, a bad SIZE or bad test variables. Status 2 comes from fail(). The tests check
// for exactly these values.
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// Printed to stderr when the argument count is wrong, and also appended when SIZE cannot be
// parsed.
const char* const kUsage =
    "usage: tessalune-fetch URL PATH [SIZE]\n"
    "  Downloads URL to PATH (a host path, or a Windows path of the emulated machine) with the installer's\n"
    "  segmented engine, resuming from PATH.cfg and PATH.downloading when an earlier run left them.\n"
    "  SIZE is the expected length in bytes; without it the server is asked (HEAD).\n"
    "  Network errors are retried as the installer does; after 3 x segments + 1 failures in a row without\n"
    "  progress it gives up and leaves the download resumable. Exit status 0 only when PATH is complete.\n"
    "  Dev builds trust the extra CA file named by TESSALUNE_EXTRA_CA, and TESSALUNE_FETCH_SEGMENTS=N (1 to 9)\n"
    "  makes a new download use N connections instead of the installer's plan; TESSALUNE_FETCH_SPLIT_BYTES=B\n"
    "  lets a free connection take over half of a segment with more than B bytes left (0: never).\n";

// What the engine reported, for the main thread to act on.
class Reports : public tl::IDownloadCallBack, public tl::IDownloadStateCallBack {
 public:
  // Only byte counts and the four events below matter to the main loop, so start and percent
  // reports are dropped.
  void OnStart(const std::string&) override {}
  void OnProgressPercent(int, unsigned int, const std::string&) override {}
  // Called from engine threads without the mutex. stored is atomic, and expected is set before the
  // engine starts, so reading it here needs no lock.
  void OnProgress(uint64_t bytes, const std::string&) override {
    stored = bytes;
    // The exchange makes only the first report that reaches the full size record the time, even if
    // several threads report it.
    if (bytes == expected && !lastByteSeen.exchange(true)) lastByte = Clock::now();
  }
  // Each event changes its counter under the mutex and wakes waitFor, which the main loop is
  // blocked in.
  void OnFinish(const std::string&) override { signal([&] { finished = true; }); }
  void OnNetworkError() override { signal([&] { ++networkErrors; }); }
  void OnNetworkRecovered() override { signal([&] { ++recoveries; }); }
  void OnDownloadError() override { signal([&] { ++downloadErrors; }); }

  // The predicate's result is discarded on purpose. The caller always rechecks the counters itself
  // under the mutex, whether it was woken or timed out.
  template <typename Condition>
  void waitFor(Clock::duration timeout, Condition condition) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, condition);
  }

  std::atomic<uint64_t> stored{0};
  uint64_t expected = 0;
  std::atomic<bool> lastByteSeen{false};
  Clock::time_point lastByte;  // written once, before lastByteSeen
  std::mutex mutex;
  std::condition_variable changed;
  // These four are guarded by mutex and are read only while holding it.
  bool finished = false;
  int networkErrors = 0;
  int recoveries = 0;
  int downloadErrors = 0;

 private:
  // Notifying after the lock is released means a woken waiter does not immediately block on a
  // mutex that is still held.
  template <typename Change>
  void signal(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

// Divides by 1024 until the value is under 1024 or the unit is TiB. For example, 8000003 bytes
// becomes 7812.5 KiB, then prints as "7.6 MiB". Plain bytes print without decimals.
std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// On a terminal, one stderr line is rewritten in place at most every 500 ms. When stderr is
// redirected, a new line is printed at most every 5 s.
class ProgressLine {
 public:
  explicit ProgressLine(uint64_t size) : size_(size), interactive_(isatty(STDERR_FILENO) == 1) {}

  void update(uint64_t stored, bool force = false) {
    const auto now = Clock::now();
    const auto sinceShown = now - lastShown_;
    if (!force && sinceShown < (interactive_ ? 500ms : 5s)) return;
    const double seconds = std::chrono::duration<double>(sinceShown).count();
    // Speed counts only bytes gained since the last shown line. If stored went down, the speed
    // reads 0 rather than wrapping the unsigned difference.
    const double speed = seconds > 0 && stored >= lastStored_ ? static_cast<double>(stored - lastStored_) / seconds : 0;
    // A size of 0 shows as 100% instead of dividing by zero.
    const double percent = size_ == 0 ? 100.0 : 100.0 * static_cast<double>(stored) / static_cast<double>(size_);
    char text[160];
    std::snprintf(text, sizeof text, "%5.1f%%  %s of %s  %s/s", percent, humanBytes(static_cast<double>(stored)).c_str(),
                  humanBytes(static_cast<double>(size_)).c_str(), humanBytes(speed).c_str());
    if (interactive_) {
      // Padding to 60 characters blanks out any longer text left over from the previous line.
      std::fprintf(stderr, "\r%-60s", text);
    } else {
      std::fprintf(stderr, "%s\n", text);
    }
    std::fflush(stderr);
    // lastShown_ starts at construction, so the first speed is measured from when the progress
    // line was created.
    lastShown_ = now;
    lastStored_ = stored;
  }
  // Only a rewritten terminal line is left unterminated, so only it needs the final newline.
  void end() {
    if (interactive_) std::fputc('\n', stderr);
  }

 private:
  uint64_t size_;
  bool interactive_;
  Clock::time_point lastShown_ = Clock::now();
  uint64_t lastStored_ = 0;
};

bool parseSize(const std::string& text, uint64_t& out) {
  // Allowing digits only refuses "-1", " 5", "+5" and "12kB", which stoull alone would partly
  // accept. Empty text is refused too.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  try {
    out = std::stoull(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An argument that already carries a Windows root name is kept as it is. Anything else is taken as
// a host path, made absolute, then converted to the emulated machine's form.
std::wstring windowsPathFor(const std::string& argument) {
  const std::wstring wide = tl::platform::fromUtf8(argument);
  if (!tl::platform::winpath::rootName(wide).empty()) return wide;
  return tl::platform::toWindowsPath(std::filesystem::absolute(argument));
}

// Lets callers write return fail(...), which exits with status 2 after printing the prefixed
// message.
int fail(const std::string& message) {
  std::cerr << "tessalune-fetch: " << message << std::endl;
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::string url = argv[1];
  const std::string pathArgument = argv[2];
  const std::wstring dst = windowsPathFor(pathArgument);
  // The Windows path must map back to a host location, otherwise nothing could be written there.
  if (dst.empty() || !tl::platform::toHostPath(dst)) {
    std::cerr << "tessalune-fetch: " << pathArgument << " is not a path this machine can write to\n";
    return kExitUsage;
  }
  uint64_t size = 0;
  if (argc == 4) {
    if (!parseSize(argv[3], size)) {
      std::cerr << "tessalune-fetch: SIZE must be a number of bytes, not \"" << argv[3] << "\"\n" << kUsage;
      return kExitUsage;
    }
  } else {
    // A length of 0 from the HEAD request is treated as no answer, so an unknown size stops the
    // run with status 2.
    size = tl::HttpQueryContentLength(url);
    if (size == 0) return fail("the server did not tell the size of " + url + " (give SIZE to skip asking)");
  }

  Reports reports;
  // Must be set before Download, because OnProgress reads it from engine threads without a lock.
  reports.expected = size;
  tl::Downloader engine(&reports, &reports);
  // Stays empty unless the test-hook build reads TESSALUNE_FETCH_MD5, and in that case the digest
  // check after the loop is skipped.
  std::string expectedMd5;  // dev builds: check the result as the installer does
#if defined(TESSALUNE_TEST_HOOKS)
  // An empty variable counts as unset, so the installer's own plan stays in force.
  if (const char* segments = std::getenv("TESSALUNE_FETCH_SEGMENTS"); segments != nullptr && *segments != '\0') {
    uint64_t count = 0;
    if (!parseSize(segments, count) || count < 1 || count > 9) {
      std::cerr << "tessalune-fetch: TESSALUNE_FETCH_SEGMENTS must be 1 to 9, not \"" << segments << "\"\n";
      return kExitUsage;
    }
    engine.setSegmentCount(static_cast<unsigned>(count));
  }
  // Zero passes parseSize and disables splitting.
  if (const char* split = std::getenv("TESSALUNE_FETCH_SPLIT_BYTES"); split != nullptr && *split != '\0') {
    uint64_t bytes = 0;
    if (!parseSize(split, bytes)) {
      std::cerr << "tessalune-fetch: TESSALUNE_FETCH_SPLIT_BYTES must be a number of bytes, not \"" << split << "\"\n";
      return kExitUsage;
    }
    engine.setSplitThreshold(bytes);
  }
  if (const char* md5 = std::getenv("TESSALUNE_FETCH_MD5"); md5 != nullptr) expectedMd5 = md5;
  const char* hash = std::getenv("TESSALUNE_FETCH_HASH");
  // Hashing during the download is turned on only when a digest is expected, and can be turned off
  // by setting TESSALUNE_FETCH_HASH=0.
  engine.setHashing(!expectedMd5.empty() && (hash == nullptr || std::string(hash) != "0"));
  if (const char* durable = std::getenv("TESSALUNE_FETCH_DURABLE"); durable != nullptr) {
    // Left at the engine's default unless the variable is present.
    engine.setDurableSaves(std::string(durable) != "0");
  }
#else
  engine.setHashing(false);  // the installer checks digests; this tool only fetches
#endif
  engine.Download(url, dst, size);
  // Built after Download so that its first speed window starts with the transfer.
  ProgressLine progress(size);

  int answered = 0;    // network errors seen and answered
  int inARow = 0;      // failures since the last sign of recovery
  int recoveriesSeen = 0;
  uint64_t storedAtLastError = reports.stored;
  std::string failure;
  for (;;) {
    // Comparing against answered makes each network error wake the loop once. The 250 ms timeout
    // keeps the progress line moving in between.
    reports.waitFor(250ms, [&] {
      return reports.finished || reports.downloadErrors > 0 || reports.networkErrors > answered;
    });
    progress.update(reports.stored);
    std::unique_lock lock(reports.mutex);
    // A finish is checked first, so it wins over any error counted in the same wake.
    if (reports.finished) break;
    if (reports.downloadErrors > 0) {
      failure = "the file could not be written or moved into place at " + pathArgument;
      break;
    }
    // Consecutive failures restart from zero once the engine reports a recovery or more bytes are
    // stored than at the last error.
    if (reports.recoveries != recoveriesSeen || reports.stored > storedAtLastError) inARow = 0;
    recoveriesSeen = reports.recoveries;
    if (reports.networkErrors > answered) {
      // Errors that arrived together since the last wake are all counted.
      const int fresh = reports.networkErrors - answered;
      answered = reports.networkErrors;
      inARow += fresh;
      storedAtLastError = reports.stored;
      // Released before calling the engine, so engine callbacks, which lock this mutex in signal,
      // are not kept waiting.
      lock.unlock();
      // This matches the usage text. With 2 workers the budget is 7, so the 8th failure in a row
      // gives up.
      const int budget = 3 * engine.GetWorkerCount() + 1;
      if (inARow > budget) {
        failure = "giving up after " + std::to_string(inARow) + " failed attempts in a row on " + url;
        break;
      }
      // Answers the error as the installer window does, by asking the engine to retry.
      engine.Continue(true);
    }
  }
  // Forced, so the final count is printed whatever the interval.
  progress.update(reports.stored, true);
  progress.end();
  if (!failure.empty()) {
    // Declines the pending retry before stopping, which leaves PATH.cfg and PATH.downloading for a
    // later run to resume.
    engine.Continue(false);
    engine.Stop();
    return fail(failure + "; run again to resume from " + pathArgument + ".cfg and " + pathArgument +
                ".downloading");
  }
  if (!expectedMd5.empty()) {
    // As the installer's check: the digest made while downloading when the engine has one, else the file read.
    auto digest = engine.offeredDigest(dst);
    const bool handedOver = digest.has_value();
    if (!digest) digest = tl::md5OfFile(dst);
    const auto verified = Clock::now();
    // Reported as 0 when the full size was never seen in a progress report.
    const double afterLastByte =
        reports.lastByteSeen ? std::chrono::duration<double>(verified - reports.lastByte).count() : 0.0;
    std::fprintf(stderr, "md5 %s (%s): %s, %.3f s from the last byte to verified\n",
                 digest.value_or("unreadable").c_str(), handedOver ? "digested while downloading" : "file read",
                 digest && tl::digestMatchesText(*digest, expectedMd5) ? "matches" : "DIFFERS", afterLastByte);
    // An unreadable file or a differing digest exits with status 2.
    if (!digest || !tl::digestMatchesText(*digest, expectedMd5)) return fail("the file's digest differs");
  }
  engine.Stop();
  const auto stored = tl::platform::fileSize(dst);
  // The file on disk must hold exactly SIZE bytes. A missing file is reported as holding 0.
  if (!stored || *stored != size) {
    return fail(pathArgument + " holds " + std::to_string(stored.value_or(0)) + " bytes, not the expected " +
                std::to_string(size));
  }
  return 0;
}
