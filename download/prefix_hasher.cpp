#include "download/prefix_hasher.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "download/md5_digest.h"
#include "platform/files.h"

namespace tl {
namespace {

constexpr uint64_t kBlock = uint64_t{1} << 20;
// Reading in larger steps than the network's chunks keeps the wake-ups few; the last step is read after the
// last byte, so it is kept small.
constexpr uint64_t kWakeStep = uint64_t{4} << 20;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

}  // namespace

PrefixHasher::PrefixHasher(std::wstring path, uint64_t size) : path_(std::move(path)), size_(size) {
  wakeAt_ = std::min(size_, kWakeStep);
  thread_ = std::thread([this] { run(); });
}

PrefixHasher::~PrefixHasher() {
  abandon();
  if (thread_.joinable()) thread_.join();
}

void PrefixHasher::advanceTo(uint64_t bytes) {
  uint64_t known = available_.load(std::memory_order_relaxed);
  while (bytes > known && !available_.compare_exchange_weak(known, bytes)) {
  }
  if (bytes >= wakeAt_.load()) {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
}

void PrefixHasher::restart() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    available_ = 0;
    wakeAt_ = std::min(size_, kWakeStep);
  }
  changed_.notify_all();
}

void PrefixHasher::abandon() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
}

std::optional<std::string> PrefixHasher::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_; });
  return digest_;
}

void PrefixHasher::run() {
  Md5Digest digest;
  std::vector<char> block(kBlock);
  File file(nullptr, std::fclose);
  uint64_t hashed = 0;
  uint64_t generation = 0;
  std::optional<std::string> result;
  for (;;) {
    uint64_t until = 0;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (ending_) break;
        if (generation != generation_) {
          generation = generation_;
          hashed = 0;
          digest.reset();
          file.reset();  // the file may have been made anew
        }
        until = available_.load();
        if (hashed == size_ || until >= std::min(size_, hashed + kWakeStep)) break;
        wakeAt_ = std::min(size_, hashed + kWakeStep);
        // The stored part may have grown between the check and setting the mark.
        if (available_.load() >= wakeAt_.load()) continue;
        changed_.wait(lock);
      }
      if (ending_) break;
    }
    if (hashed == size_) {
      result = digest.hex();
      break;
    }
    if (!file) {  // opened at the start of each pass, which begins at byte 0
      file.reset(platform::openFile(path_, "rb"));
      if (!file) break;
      std::setvbuf(file.get(), nullptr, _IONBF, 0);  // our blocks are larger than stdio's buffer
    }
    bool failed = false;
    while (hashed < until) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, until - hashed));
      const size_t got = std::fread(block.data(), 1, want, file.get());
      if (got != want) {
        failed = true;
        break;
      }
      {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || ending_) break;  // these bytes may be rewritten; the loop starts over
      }
      digest.update(block.data(), got);
      hashed += got;
    }
    if (failed) break;
  }
  file.reset();  // closed before anyone hears of the end: the file is renamed next
  {
    std::lock_guard lock(mutex_);
    digest_ = std::move(result);
    done_ = true;
  }
  changed_.notify_all();
}

}  // namespace tl
