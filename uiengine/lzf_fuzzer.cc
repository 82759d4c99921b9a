// LZF data of the page archive; the first four bytes stand for the expanded size the archive declares.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "uiengine/lzf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t expanded = std::size_t{data[0]} | (std::size_t{data[1]} << 8) | (std::size_t{data[2]} << 16) |
                               (std::size_t{data[3]} << 24);
  const std::span<const std::uint8_t> input(data + 4, size - 4);
  const auto out = tl::ui::lzfDecompress(input, expanded);
  if (out && out->size() != expanded) __builtin_trap();
  // Whatever we pack must come back unchanged.
  const auto packed = tl::ui::lzfCompress(input);
  const auto back = tl::ui::lzfDecompress(packed, input.size());
  if (!back || !std::equal(back->begin(), back->end(), input.begin(), input.end())) __builtin_trap();
  return 0;
}
