#pragma once
// Reader of the packed page folder ("SAr\0" archive): a ternary tree of UTF-16 names, a file table and the
// file data, stored or LZF-compressed. All reads are bounds-checked; a damaged archive yields missing items.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ui {

class PageArchive {
 public:
  // Nothing when the bytes are not an archive (signature, counts or file table out of range). The archive
  // keeps its own copy of the bytes.
  [[nodiscard]] static std::optional<PageArchive> open(std::span<const std::uint8_t> bytes);

  // The expanded bytes of the item at a relative path such as "image/button/hover.png", or nothing when
  // the archive has no such item (or its data is damaged).
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> item(std::u16string_view path) const;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> item(std::string_view utf8Path) const;

  std::size_t fileCount() const { return fileCount_; }

 private:
  PageArchive() = default;
  std::optional<std::size_t> findIndex(std::u16string_view path) const;

  std::vector<std::uint8_t> bytes_;
  std::size_t nodeCount_ = 0;
  std::size_t fileCount_ = 0;
};

}  // namespace tl::ui
