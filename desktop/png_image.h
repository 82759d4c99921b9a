#pragma once
// Decodes a PNG file into the in-memory image the icon writer takes: a bitmap of 1, 4 or 8 bits per pixel with a
// palette, or 24 bits (blue, green, red), rows bottom first and padded to 4 bytes, with the transparency the PNG
// carries. Malformed, truncated or oversized input gives no image, never a crash. Any thread may call it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace tl::desktop {

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitsPerPixel = 0;  // 1, 4, 8 (with palette) or 24
  // Blue, green, red and a fourth byte that carries a per-entry alpha when paletteHasAlpha.
  std::vector<std::array<uint8_t, 4>> palette;
  bool paletteHasAlpha = false;
  std::vector<uint8_t> alpha;  // one byte per pixel, bottom row first; empty when the image has no alpha plane
  std::optional<std::array<uint8_t, 3>> transparentColour;  // blue, green, red
  std::optional<uint32_t> transparentIndex;
  std::vector<uint8_t> pixels;  // bottom row first, each row `stride()` bytes

  size_t stride() const { return ((static_cast<size_t>(width) * bitsPerPixel + 31) / 32) * 4; }
  // The palette index (1 to 8 bits per pixel) of pixel x of stored row y (0 = bottom row).
  uint32_t indexAt(uint32_t x, uint32_t y) const;
  // Blue, green, red of a pixel, through the palette when there is one.
  std::array<uint8_t, 3> colourAt(uint32_t x, uint32_t y) const;
  // Whether the pixel shows nothing: alpha 0, a palette entry with alpha 0, or the transparent colour or index.
  bool transparentAt(uint32_t x, uint32_t y) const;
};

// Refused: a width or height of 0, or pixel data of more than this many bytes.
inline constexpr uint64_t kMaxImageBytes = 268435456;

// Reads the file from its current position.
std::optional<DecodedImage> decodePng(std::FILE* file);

}  // namespace tl::desktop
