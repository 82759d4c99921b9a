#pragma once
// The temporary file every segment worker of one download writes into, prepared at its full length up front
// so segments can store their bytes at their final offsets in any order. Writes are serialised; a flush runs
// beside them, and Close waits for both.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tl {

class DownloadWriter {
 public:
  // Sets a file's length without writing its content; false makes Open fall back to writing the last byte.
  using Preallocate = std::function<bool(std::wstring_view path, uint64_t size)>;

  explicit DownloadWriter(const std::wstring& path);
  DownloadWriter(const std::wstring& path, Preallocate preallocate);
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // Prepares the file at `size` bytes (keeping an existing file of that size) and opens it for in-place writing.
  [[nodiscard]] bool Open(uint64_t size);
  // Stores `length` bytes at `offset`; false when they did not reach the file (also after Close).
  [[nodiscard]] bool Write(uint64_t offset, const char* data, uint64_t length);
  // Closes the file; false when the system reports an error. Safe to call repeatedly, from any thread.
  [[nodiscard]] bool Close();
  // Makes every byte written so far durable; does nothing when nothing was written since the last flush. False
  // when the system reports an error or the file is closed with bytes not flushed. Any thread; writes go on
  // meanwhile.
  [[nodiscard]] bool flushData();

  // After Open: whether an existing file of the right size was kept (its content is then worth resuming).
  bool keptExistingFile() const { return keptExisting_; }
  const std::wstring& path() const { return path_; }

 private:
  [[nodiscard]] bool prepareNewFile(uint64_t size);

  std::wstring path_;
  Preallocate preallocate_;
  std::unique_ptr<platform::WritableFile> file_;
  // Writes share it (each write names its own offset); opening and closing take it alone.
  std::shared_mutex mutex_;
  std::atomic<uint64_t> written_{0};  // bytes written so far
  uint64_t flushed_ = 0;              // `written_` at the last flush (flushMutex_)
  std::mutex flushMutex_;
  std::mutex writeMutex_;
  bool keptExisting_ = false;
};

}  // namespace tl
