#include "download/download_writer.h"

#include <utility>

#include "platform/drives.h"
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
  const auto host = platform::toHostPath(path_);
  if (!host) return false;
  std::ofstream out(*host, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) return false;
  if (size > 0) {
    // Writing the last byte makes the file its full length; the rest reads as zeros.
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put(static_cast<char>(0xFF));
    out.seekp(0);
  }
  out.close();
  return !out.fail();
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
    const auto host = platform::toHostPath(path_);
    if (!host) return false;
    std::lock_guard lock(mutex_);
    if (stream_.is_open()) stream_.close();
    stream_.clear();
    // in|out opens without creating or truncating, like "r+b".
    stream_.open(*host, std::ios::in | std::ios::out | std::ios::binary);
    return stream_.is_open();
  } catch (const std::exception&) {
    return false;
  }
}

bool DownloadWriter::Write(uint64_t offset, const char* data, uint64_t length) {
  try {
    std::lock_guard lock(mutex_);
    if (!stream_.is_open()) return false;
    stream_.clear();
    stream_.seekp(static_cast<std::streamoff>(offset));
    if (stream_.good() && length > 0) {
      stream_.write(data, static_cast<std::streamsize>(length));
      // Flushed now so that a full disk fails this write, not a later one.
      stream_.flush();
    }
    return stream_.good();
  } catch (const std::exception&) {
    return false;
  }
}

bool DownloadWriter::Close() {
  try {
    std::lock_guard lock(mutex_);
    if (!stream_.is_open()) return true;
    stream_.close();
    return !stream_.fail();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tl
