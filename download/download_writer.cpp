#include "download/download_writer.h"

#include <utility>

#include "platform/files.h"

namespace tl {

DownloadWriter::DownloadWriter(const std::wstring& path)
    : DownloadWriter(path, [](std::wstring_view file, uint64_t size) {
        return platform::createPreallocatedFile(file, size);
      }) {}

DownloadWriter::DownloadWriter(const std::wstring& path, Preallocate preallocate)
    : path_(path), preallocate_(std::move(preallocate)) {}

bool DownloadWriter::prepareNewFile(uint64_t size) {
  if (size > 0 && preallocate_ && preallocate_(path_, size)) return true;
  auto file = platform::WritableFile::open(path_, platform::WritableFile::Mode::CreateOrTruncate);
  if (!file) return false;
  // Writing the last byte makes the file its full length; the rest reads as zeros.
  const bool sized = size == 0 || file->writeAt(size - 1, "\xFF", 1);
  return file->close() && sized;
}

bool DownloadWriter::Open(uint64_t size) {
  try {
    keptExisting_ = false;
    if (platform::fileExists(path_)) {
      const auto existing = platform::fileSize(path_);
      if (!existing) return false;
      if (*existing == size) {
        keptExisting_ = true;
      } else if (!platform::removeFile(path_)) {
        return false;
      }
    }
    if (!keptExisting_ && !prepareNewFile(size)) return false;
    auto file = platform::WritableFile::open(path_, platform::WritableFile::Mode::ExistingInPlace);
    std::unique_lock lock(mutex_);
    file_ = std::move(file);
    return file_ != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

bool DownloadWriter::Write(uint64_t offset, const char* data, uint64_t length) {
  std::shared_lock lock(mutex_);
  // One write at a time: the file system takes the file's lock for each write anyway, and a writer waiting
  // here sleeps where one waiting there spins.
  std::lock_guard writing(writeMutex_);
  // Unbuffered, so a full disk fails this write, not a later one.
  if (file_ == nullptr || !file_->writeAt(offset, data, length)) return false;
  written_ += length;
  return true;
}

bool DownloadWriter::flushData() {
  std::lock_guard flushing(flushMutex_);
  const uint64_t written = written_.load();
  if (written == flushed_) return true;
  std::shared_lock lock(mutex_);
  if (file_ == nullptr || !file_->flushData()) return false;
  flushed_ = written;
  return true;
}

bool DownloadWriter::Close() {
  std::unique_lock lock(mutex_);
  if (!file_) return true;
  const bool closed = file_->close();
  file_.reset();
  return closed;
}

}  // namespace tl
