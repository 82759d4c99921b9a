#pragma once
// Whole folder trees on Windows paths: removing one, and writing one below a root folder without ever leaving
// it (what an archive unpacks). Links are never followed on the way, so no entry can write through one.
// Any thread may call removeTree; a TreeWriter belongs to the thread that opened it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::platform {

// Removes the file or folder and everything below it; true also when nothing was there. Links are removed,
// never followed.
[[nodiscard]] bool removeTree(std::wstring_view path);

enum class TreeWriteResult {
  Done,
  NoSpace,  // the volume is full
  Refused,  // the path runs into a link or a file where a folder should be
  Failed,   // any other error
};

class TreeWriter {
 public:
  // Components are one relative path already split: none empty, ".", ".." or holding a separator.
  using Components = std::vector<std::wstring>;

  // Opens (creating when missing) the root folder; null when it cannot.
  static std::unique_ptr<TreeWriter> open(std::wstring_view rootFolder);
  ~TreeWriter();
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  // Folders on the way are created as needed.
  [[nodiscard]] TreeWriteResult createFolder(const Components& path);
  // Creates or truncates the file; the bytes follow through write(), then finishFile().
  [[nodiscard]] TreeWriteResult beginFile(const Components& path);
  [[nodiscard]] TreeWriteResult write(uint64_t offset, const void* data, size_t size);
  [[nodiscard]] TreeWriteResult finishFile();
  // A symbolic link holding target as it is ("/" separated). The caller decides whether the target is allowed.
  [[nodiscard]] TreeWriteResult createLink(const Components& path, std::wstring_view target);

 private:
#ifdef _WIN32
  explicit TreeWriter(std::wstring root) : root_(std::move(root)) {}
  // Creates the folders holding the last component, refusing any that is a link or a file.
  TreeWriteResult parentFolder(const Components& path);
  std::wstring fullName(const Components& path, size_t count) const;

  std::wstring root_;         // absolute, in the "\\?\" form, ending in "\"
  Components checkedFolder_;  // the folder checked last: entries come folder by folder
  void* file_ = nullptr;      // HANDLE of the file being written
#else
  explicit TreeWriter(int rootFd) : rootFd_(rootFd) {}
  // The folder holding the last component, opened without following links; -1 with result set on failure.
  int parentFolder(const Components& path, TreeWriteResult& result);

  int rootFd_;
  Components cachedFolder_;  // the folder opened last, kept open: entries come folder by folder
  int cachedFd_ = -1;
  int fileFd_ = -1;
#endif
};

}  // namespace tl::platform
