#pragma once
// Digests a file while it is being downloaded: a thread of its own reads the file's bytes in order as the part
// stored without gaps from its start grows, so the digest of the whole file is ready (or nearly) when its last
// byte lands. The engine reports the stored part from any thread; finish() waits for the digest.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tl {

class PrefixHasher {
 public:
  // Starts the hashing thread on the file at `path` (a Windows path), which will hold `size` bytes.
  PrefixHasher(std::wstring path, uint64_t size);
  ~PrefixHasher();
  PrefixHasher(const PrefixHasher&) = delete;
  PrefixHasher& operator=(const PrefixHasher&) = delete;

  // The file's first `bytes` bytes are stored and stay as they are. Cheap: wakes the thread only every few MiB.
  void advanceTo(uint64_t bytes);
  // Bytes already digested are being written again (a transfer without ranges starts over): digest anew.
  void restart();
  // Waits until every byte is digested and returns the digest as 32 lower-case hexadecimal digits; nothing when
  // the file could not be read, or when `abandon` was called.
  [[nodiscard]] std::optional<std::string> finish();
  // Ends the work; finish() then returns nothing.
  void abandon();

 private:
  void run();

  const std::wstring path_;
  const uint64_t size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<uint64_t> available_{0};
  std::atomic<uint64_t> wakeAt_{0};  // advanceTo wakes the thread once the stored part reaches this
  uint64_t generation_ = 0;          // restarts so far (mutex_)
  bool ending_ = false;              // (mutex_)
  bool done_ = false;                // the thread has ended (mutex_)
  std::optional<std::string> digest_;
  std::thread thread_;
};

}  // namespace tl
