#include "platform/file_tree.h"

#include <windows.h>

#include <cwctype>
#include <string_view>

#include "platform/win32/support.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;
constexpr DWORD kQuotaExceeded = 1295;   // ERROR_DISK_QUOTA_EXCEEDED
constexpr DWORD kStoppedOnLink = 681;    // ERROR_STOPPED_ON_SYMLINK

TreeWriteResult resultOf(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kQuotaExceeded: return TreeWriteResult::NoSpace;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIRECTORY:
    case ERROR_CANT_ACCESS_FILE:
    case kStoppedOnLink: return TreeWriteResult::Refused;
    default: return TreeWriteResult::Failed;
  }
}

bool isLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool isFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Device names ("CON", "nul.txt", "COM1") open devices, not files, in any folder.
bool isDeviceName(const std::wstring& name) {
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (auto& c : base) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  // Compared as views: GCC 12 at -O3 mistakes a string compared with a literal for a freed literal.
  const std::wstring_view view(base);
  static constexpr std::wstring_view kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const std::wstring_view device : kDevices) {
    if (view == device) return true;
  }
  return view.size() == 4 && (view.substr(0, 3) == L"COM" || view.substr(0, 3) == L"LPT") && view[3] >= L'0' &&
         view[3] <= L'9';
}

// A component Windows would read as something else than one name in its folder: a stream (":"), a wildcard, a
// device, or characters no file name may hold.
bool isPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  }
  return !isDeviceName(name);
}

bool removeEntry(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == kNoAttributes) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (isFolder(attributes)) {
    // A link to a folder (symbolic link or junction) is removed itself; what it points at stays.
    if (!isLink(attributes)) {
      WIN32_FIND_DATAW entry {};
      HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
      if (search != INVALID_HANDLE_VALUE) {
        bool removed = true;
        do {
          const std::wstring name = entry.cFileName;
          if (name != L"." && name != L"..") removed = removeEntry(path + L"\\" + name) && removed;
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
        if (!removed) return false;
      }
    }
    return ::RemoveDirectoryW(path.c_str()) != 0;
  }
  return ::DeleteFileW(path.c_str()) != 0;
}

}  // namespace

// A whole drive is never a tree to remove: a root, however written, is refused.
bool removeTree(std::wstring_view path) {
  std::wstring full = win32::extendedPath(path);
  if (full.empty()) return false;
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  const bool unc = full.rfind(L"\\\\?\\UNC\\", 0) == 0;
  const std::wstring plain = unc ? L"\\\\" + full.substr(8) : full.substr(4);
  if (winpath::rootPath(plain + L"\\") == plain + L"\\") return false;
  return removeEntry(full);
}

std::unique_ptr<TreeWriter> TreeWriter::open(std::wstring_view rootFolder) {
  std::wstring root = win32::extendedPath(rootFolder);
  if (root.empty()) return nullptr;
  if (root.back() != L'\\') root.push_back(L'\\');
  // Each folder on the way, created when missing (CreateDirectoryW makes one level at a time).
  for (size_t at = root.find(L'\\', 7); at != std::wstring::npos; at = root.find(L'\\', at + 1)) {
    ::CreateDirectoryW(root.substr(0, at).c_str(), nullptr);
  }
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == kNoAttributes || !isFolder(attributes)) return nullptr;
  return std::unique_ptr<TreeWriter>(new TreeWriter(std::move(root)));
}

TreeWriter::~TreeWriter() {
  if (file_ != nullptr) ::CloseHandle(file_);
}

std::wstring TreeWriter::fullName(const Components& path, size_t count) const {
  std::wstring out = root_;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(L'\\');
    out += path[i];
  }
  return out;
}

TreeWriteResult TreeWriter::parentFolder(const Components& path) {
  for (const auto& component : path) {
    if (!isPlainName(component)) return TreeWriteResult::Refused;
  }
  const Components folder(path.begin(), path.end() - 1);
  if (folder.empty() || folder == checkedFolder_) return TreeWriteResult::Done;
  checkedFolder_.clear();
  for (size_t depth = 1; depth <= folder.size(); ++depth) {
    const std::wstring name = fullName(folder, depth);
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == kNoAttributes) {
      if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return resultOf(::GetLastError());
      }
      attributes = ::GetFileAttributesW(name.c_str());
      if (attributes == kNoAttributes) return TreeWriteResult::Failed;
    }
    if (isLink(attributes) || !isFolder(attributes)) return TreeWriteResult::Refused;
  }
  checkedFolder_ = folder;
  return TreeWriteResult::Done;
}

TreeWriteResult TreeWriter::createFolder(const Components& path) {
  if (path.empty()) return TreeWriteResult::Done;
  Components withChild = path;
  withChild.emplace_back(L"x");  // the folder itself as the parent of a name that is never created
  return parentFolder(withChild);
}

TreeWriteResult TreeWriter::beginFile(const Components& path) {
  if (file_ != nullptr) {
    ::CloseHandle(file_);
    file_ = nullptr;
  }
  if (path.empty()) return TreeWriteResult::Refused;
  if (const TreeWriteResult result = parentFolder(path); result != TreeWriteResult::Done) return result;
  const std::wstring name = fullName(path, path.size());
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != kNoAttributes && (isLink(attributes) || isFolder(attributes))) return TreeWriteResult::Refused;
  // OPEN_REPARSE_POINT: a link planted since the check is opened (and replaced) itself, never followed.
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return resultOf(::GetLastError());
  file_ = file;
  return TreeWriteResult::Done;
}

TreeWriteResult TreeWriter::write(uint64_t offset, const void* data, size_t size) {
  if (file_ == nullptr) return TreeWriteResult::Failed;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(file_, bytes, piece, &written, &at)) return resultOf(::GetLastError());
    if (written == 0) return TreeWriteResult::Failed;
    bytes += written;
    size -= written;
    offset += written;
  }
  return TreeWriteResult::Done;
}

TreeWriteResult TreeWriter::finishFile() {
  if (file_ == nullptr) return TreeWriteResult::Failed;
  HANDLE file = file_;
  file_ = nullptr;
  return ::CloseHandle(file) ? TreeWriteResult::Done : resultOf(::GetLastError());
}

TreeWriteResult TreeWriter::createLink(const Components& path, std::wstring_view target) {
  if (path.empty()) return TreeWriteResult::Refused;
  if (const TreeWriteResult result = parentFolder(path); result != TreeWriteResult::Done) return result;
  const std::wstring name = fullName(path, path.size());
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  // An entry repeated in the archive replaces the earlier one, as it does for files; a folder stays.
  if (attributes != kNoAttributes) {
    if (isFolder(attributes) && !isLink(attributes)) return TreeWriteResult::Refused;
    if (!(isFolder(attributes) ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str()))) {
      return resultOf(::GetLastError());
    }
  }
  constexpr DWORD kAllowUnprivilegedCreate = 0x2;  // honoured where developer mode allows links without elevation
  const std::wstring linkTarget = win32::withBackslashes(target);
  if (!::CreateSymbolicLinkW(name.c_str(), linkTarget.c_str(), kAllowUnprivilegedCreate)) {
    return resultOf(::GetLastError());
  }
  // Some systems (Wine) answer success without creating anything; an entry that is not on disk was not written.
  const DWORD written = ::GetFileAttributesW(name.c_str());
  if (written == kNoAttributes || !isLink(written)) return TreeWriteResult::Failed;
  return TreeWriteResult::Done;
}

}  // namespace tl::platform
