#pragma once
// The LZF block format used by the page archive: control bytes below 32 start a literal run of (byte + 1)
// bytes; others start a back reference (top 3 bits = length - 2, 7 = one more length byte follows; low 5 bits
// and the next byte = distance - 1).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tl::ui {

std::vector<std::uint8_t> lzfCompress(std::span<const std::uint8_t> input);

// The expanded bytes, or nothing when the input is malformed (a reference before the start, a run past the
// end of the input) or does not expand to exactly expandedSize bytes. Never writes past expandedSize.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> lzfDecompress(std::span<const std::uint8_t> input,
                                                       std::size_t expandedSize);

}  // namespace tl::ui
