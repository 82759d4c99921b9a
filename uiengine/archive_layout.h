#pragma once
// Byte layout shared by the archive reader and writer (all integers little-endian).
#include <array>
#include <cstddef>
#include <cstdint>

namespace tl::ui::archive_layout {

inline constexpr std::array<std::uint8_t, 4> kSignature{'S', 'A', 'r', 0};
inline constexpr std::size_t kHeaderSize = 8;  // signature + node count
inline constexpr std::size_t kNodeSize = 8;    // u16 char, i16 lo, i16 eq, i16 hi
inline constexpr std::size_t kEntrySize = 12;  // u32 offset, u32 stored size, u32 expanded size
inline constexpr std::size_t kMaxNodes = 32767;  // node links and file numbers are signed 16-bit

struct Node {
  char16_t ch = 0;
  std::int16_t lo = -1;
  std::int16_t eq = -1;
  std::int16_t hi = -1;
};

inline std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline std::uint16_t readU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline Node readNode(const std::uint8_t* p) {
  return Node{static_cast<char16_t>(readU16(p)), static_cast<std::int16_t>(readU16(p + 2)),
              static_cast<std::int16_t>(readU16(p + 4)), static_cast<std::int16_t>(readU16(p + 6))};
}

}  // namespace tl::ui::archive_layout
