#include "platform/files.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "platform/encoding.h"
#include "platform/win32/support.h"

namespace tl::platform {
namespace {

std::wstring text(std::wstring_view path) { return std::wstring(path); }

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// WriteFile at an offset through OVERLAPPED, in pieces a DWORD can count.
bool writeAllAt(HANDLE file, uint64_t offset, const char* data, uint64_t length) {
  while (length > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(length, 1u << 30));
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(file, data, piece, &written, &at) || written == 0) return false;
    data += written;
    offset += written;
    length -= written;
  }
  return true;
}

// Moves the end of an open file to size without writing anything before it.
bool setLength(HANDLE file, uint64_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

}  // namespace

bool fileExists(std::wstring_view path) {
  return !path.empty() && ::GetFileAttributesW(text(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(std::wstring_view path) {
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(text(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FileStamp> fileStamp(std::wstring_view path) {
  if (path.empty()) return std::nullopt;
  // Opened without access rights: enough to read the identity and times, and no one else is kept out.
  HANDLE file = ::CreateFileW(text(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info {};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  const auto ticks = [](const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 100;
  };
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modifiedNs = ticks(info.ftLastWriteTime);
  stamp.changedNs = ticks(info.ftCreationTime);
  return stamp;
}

std::optional<uint64_t> fileSize(std::wstring_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data {};
  if (path.empty() || !::GetFileAttributesExW(text(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool removeFile(std::wstring_view path) {
  if (path.empty()) return false;
  return ::DeleteFileW(text(path).c_str()) || isMissing(::GetLastError());
}

bool renameReplacing(std::wstring_view from, std::wstring_view to) {
  if (from.empty() || to.empty()) return false;
  // COPY_ALLOWED: across volumes the file is copied and the source deleted, as a move between drives does.
  return ::MoveFileExW(text(from).c_str(), text(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

bool createDirectories(std::wstring_view path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(text(path)), error);
  return isDirectory(path);
}

std::FILE* openFile(std::wstring_view path, const char* mode) {
  if (path.empty() || mode == nullptr) return nullptr;
  // "N": not inherited, so children we start never hold the installer's files open.
  std::wstring wideMode;
  for (const char* c = mode; *c != '\0'; ++c) wideMode.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  wideMode.push_back(L'N');
  return ::_wfopen(text(path).c_str(), wideMode.c_str());
}

std::unique_ptr<WritableFile> WritableFile::open(std::wstring_view path, Mode mode) {
  if (path.empty()) return nullptr;
  const DWORD disposition = mode == Mode::CreateOrTruncate ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE file = ::CreateFileW(text(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<WritableFile>(new WritableFile(file));
}

WritableFile::~WritableFile() {
  if (open_) ::CloseHandle(handle_);
}

bool WritableFile::writeAt(uint64_t offset, const char* data, uint64_t length) {
  return open_ && writeAllAt(handle_, offset, data, length);
}

bool WritableFile::flushData() { return open_ && ::FlushFileBuffers(handle_) != 0; }

bool WritableFile::close() {
  if (!open_) return true;
  open_ = false;
  return ::CloseHandle(handle_) != 0;
}

std::string readWholeFile(const std::string& hostPath) {
  if (hostPath.empty()) return {};
  std::FILE* file = ::_wfopen(fromUtf8(hostPath).c_str(), L"rbN");
  if (file == nullptr) return {};
  std::string content;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? std::string() : content;
}

// The length is set by moving the end of file (SetFilePointerEx, SetEndOfFile): nothing is written, and what
// lies before the end reads as zeros. The file's valid-data length is left alone: declaring it valid would
// expose whatever the disk held there before to anyone who reads the file before it is complete.
bool createPreallocatedFile(std::wstring_view path, uint64_t size) {
  if (path.empty()) return false;
  win32::Handle file(::CreateFileW(text(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  if (size == 0 || setLength(file.get(), size)) return true;
  // A full volume: give back whatever was taken; the caller writes the file its own way.
  static_cast<void>(setLength(file.get(), 0));
  return false;
}

bool preallocationAvailable(std::wstring_view folder) {
  if (folder.empty()) return false;
  wchar_t probe[MAX_PATH + 16] = {};
  if (::GetTempFileNameW(text(folder).c_str(), L"tlp", 0, probe) == 0) return false;
  bool works = false;
  {
    win32::Handle file(::CreateFileW(probe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_TEMPORARY, nullptr));
    works = file && setLength(file.get(), 1);
  }
  ::DeleteFileW(probe);
  return works;
}

}  // namespace tl::platform
