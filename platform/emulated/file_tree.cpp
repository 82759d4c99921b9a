/*
 * Writes an unpacked file tree under an emulated Windows folder. TreeWriter::open resolves the
 * folder to a host path, creates it and keeps a descriptor to it. Entries are given as lists of
 * components and created relative to descriptors with openat, mkdirat and symlinkat. Each folder
 * is opened one component at a time without following links, so the writes stay under the root.
 * The parent folder last used is kept open and reused. A file is written by beginFile, then write
 * calls, then finishFile, and errno values are turned into TreeWriteResult by resultOf.
 */
#include "platform/file_tree.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drives.h"
#include "platform/encoding.h"

namespace tl::platform {
namespace {

// ELOOP comes from O_NOFOLLOW meeting a link. The other refused cases are a name that already
// exists as the wrong kind of entry.
TreeWriteResult resultOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return TreeWriteResult::NoSpace;
    case ELOOP:
    case ENOTDIR:
    case EISDIR:
    case EEXIST: return TreeWriteResult::Refused;
    default: return TreeWriteResult::Failed;
  }
}

// Opens a folder below dirFd without following a link, creating it when missing.
int openOrCreateFolder(int dirFd, const std::string& name, int& error) {
  // Tries to open, then creates the folder and opens it again. EEXIST from mkdirat is accepted,
  // because the folder then exists anyway. A link in the folder's place fails the open with a
  // non-ENOENT error and is not replaced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) {
      error = errno;
      return -1;
    }
    if (::mkdirat(dirFd, name.c_str(), 0755) != 0 && errno != EEXIST) {
      error = errno;
      return -1;
    }
  }
  error = ENOENT;
  return -1;
}

}  // namespace

bool removeTree(std::wstring_view path) {
  const auto host = toHostPath(path);
  if (!host) return false;
  std::error_code error;
  std::filesystem::remove_all(*host, error);
  return !error;
}

std::unique_ptr<TreeWriter> TreeWriter::open(std::wstring_view rootFolder) {
  const auto host = toHostPath(rootFolder);
  if (!host) return nullptr;
  std::error_code error;
  std::filesystem::create_directories(*host, error);
  // An error from create_directories is ignored; this open decides success.
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TreeWriter>(new TreeWriter(fd));
}

TreeWriter::~TreeWriter() {
  if (fileFd_ >= 0) ::close(fileFd_);
  if (cachedFd_ >= 0) ::close(cachedFd_);
  ::close(rootFd_);
}

int TreeWriter::parentFolder(const Components& path, TreeWriteResult& result) {
  const Components folder(path.begin(), path.end() - 1);
  if (folder.empty()) return rootFd_;
  // Returns rootFd_ or the cached descriptor, which the caller borrows and must not close.
  if (cachedFd_ >= 0 && folder == cachedFolder_) return cachedFd_;
  int fd = rootFd_;
  for (const std::wstring& component : folder) {
    int error = 0;
    const int next = openOrCreateFolder(fd, toUtf8(component), error);
    // Each intermediate descriptor is closed once the next one is open. For example,
    // ["a","b","f.txt"] opens a, then b inside it, closes a, and caches b as ["a","b"]. A failure
    // leaves the earlier cache in place.
    if (fd != rootFd_) ::close(fd);
    if (next < 0) {
      result = resultOf(error);
      return -1;
    }
    fd = next;
  }
  if (cachedFd_ >= 0) ::close(cachedFd_);
  cachedFd_ = fd;
  cachedFolder_ = folder;
  return fd;
}

TreeWriteResult TreeWriter::createFolder(const Components& path) {
  if (path.empty()) return TreeWriteResult::Done;
  TreeWriteResult result = TreeWriteResult::Done;
  const int parent = parentFolder(path, result);
  if (parent < 0) return result;
  int error = 0;
  const int fd = openOrCreateFolder(parent, toUtf8(path.back()), error);
  if (fd < 0) return resultOf(error);
  ::close(fd);
  return TreeWriteResult::Done;
}

TreeWriteResult TreeWriter::beginFile(const Components& path) {
  if (fileFd_ >= 0) {
    ::close(fileFd_);
    fileFd_ = -1;
  }
  if (path.empty()) return TreeWriteResult::Refused;
  TreeWriteResult result = TreeWriteResult::Done;
  const int parent = parentFolder(path, result);
  if (parent < 0) return result;
  // O_TRUNC replaces an earlier file of the same name. A link there fails with ELOOP and a folder
  // there fails with EISDIR, and both count as Refused.
  fileFd_ = ::openat(parent, toUtf8(path.back()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     0644);
  return fileFd_ >= 0 ? TreeWriteResult::Done : resultOf(errno);
}

TreeWriteResult TreeWriter::write(uint64_t offset, const void* data, size_t size) {
  if (fileFd_ < 0) return TreeWriteResult::Failed;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite writes at the given offset rather than the file position, and the loop repeats until
    // every byte is written. A zero-byte write counts as failure so the loop cannot spin.
    const ssize_t n = ::pwrite(fileFd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return resultOf(errno);
    if (n == 0) return TreeWriteResult::Failed;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return TreeWriteResult::Done;
}

TreeWriteResult TreeWriter::finishFile() {
  if (fileFd_ < 0) return TreeWriteResult::Failed;
  const int fd = fileFd_;
  // The descriptor is cleared before close, so a repeated finishFile returns Failed rather than
  // closing it twice.
  fileFd_ = -1;
  // Some file systems report a full volume only when the file is closed.
  return ::close(fd) == 0 ? TreeWriteResult::Done : resultOf(errno);
}

TreeWriteResult TreeWriter::createLink(const Components& path, std::wstring_view target) {
  if (path.empty()) return TreeWriteResult::Refused;
  TreeWriteResult result = TreeWriteResult::Done;
  const int parent = parentFolder(path, result);
  if (parent < 0) return result;
  const std::string name = toUtf8(path.back());
  // An entry repeated in the archive replaces the earlier one, as it does for files.
  struct stat info {};
  // A folder is never removed, so symlinkat then fails with EEXIST and the link is Refused.
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
    ::unlinkat(parent, name.c_str(), 0);
  }
  // The target is stored as given, in UTF-8, and is not translated to a host path.
  if (::symlinkat(toUtf8(target).c_str(), parent, name.c_str()) != 0) return resultOf(errno);
  return TreeWriteResult::Done;
}

}  // namespace tl::platform
