#include "uiengine/lzf.h"

#include <algorithm>
#include <array>

namespace tl::ui {
namespace {

constexpr std::size_t kMaxLiteral = 32;
constexpr std::size_t kMaxDistance = 8192;
constexpr std::size_t kMaxMatch = 2 + 7 + 255;
constexpr unsigned kHashBits = 14;

unsigned hash3(const std::uint8_t* p) {
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

void flushLiterals(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> literals) {
  while (!literals.empty()) {
    const std::size_t run = std::min(literals.size(), kMaxLiteral);
    out.push_back(static_cast<std::uint8_t>(run - 1));
    out.insert(out.end(), literals.begin(), literals.begin() + static_cast<std::ptrdiff_t>(run));
    literals = literals.subspan(run);
  }
}

}  // namespace

std::vector<std::uint8_t> lzfCompress(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  out.reserve(input.size() + input.size() / 32 + 1);
  // Positions are stored plus one so that zero means "no earlier occurrence".
  std::vector<std::size_t> table(std::size_t{1} << kHashBits, 0);
  const std::size_t n = input.size();
  std::size_t literalStart = 0;
  std::size_t i = 0;
  while (i + 2 < n) {
    const unsigned h = hash3(&input[i]);
    const std::size_t candidate = table[h];
    table[h] = i + 1;
    if (candidate != 0) {
      const std::size_t ref = candidate - 1;
      const std::size_t distance = i - ref;
      if (distance <= kMaxDistance && input[ref] == input[i] && input[ref + 1] == input[i + 1] &&
          input[ref + 2] == input[i + 2]) {
        const std::size_t maxLen = std::min(kMaxMatch, n - i);
        std::size_t len = 3;
        while (len < maxLen && input[ref + len] == input[i + len]) ++len;
        flushLiterals(out, input.subspan(literalStart, i - literalStart));
        const std::size_t offset = distance - 1;
        const std::size_t code = len - 2;
        if (code < 7) {
          out.push_back(static_cast<std::uint8_t>((code << 5) | (offset >> 8)));
        } else {
          out.push_back(static_cast<std::uint8_t>((7u << 5) | (offset >> 8)));
          out.push_back(static_cast<std::uint8_t>(code - 7));
        }
        out.push_back(static_cast<std::uint8_t>(offset & 0xFF));
        // Index the positions inside the match too, so later repeats find their nearest copy.
        for (std::size_t k = i + 1; k < i + len && k + 2 < n; ++k) table[hash3(&input[k])] = k + 1;
        i += len;
        literalStart = i;
        continue;
      }
    }
    ++i;
  }
  flushLiterals(out, input.subspan(literalStart));
  return out;
}

std::optional<std::vector<std::uint8_t>> lzfDecompress(std::span<const std::uint8_t> input,
                                                       std::size_t expandedSize) {
  // The size comes from the archive, so it is only believed as far as the input can expand: a back reference
  // of 3 bytes gives at most kMaxMatch bytes, a literal run never more than it holds.
  if (expandedSize / kMaxMatch > input.size() / 3 + 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(expandedSize);
  std::size_t ip = 0;
  while (ip < input.size()) {
    const std::uint8_t control = input[ip++];
    if (control < 32) {
      const std::size_t run = std::size_t{control} + 1;
      if (run > input.size() - ip || run > expandedSize - out.size()) return std::nullopt;
      out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(ip),
                 input.begin() + static_cast<std::ptrdiff_t>(ip + run));
      ip += run;
      continue;
    }
    std::size_t len = control >> 5;
    if (len == 7) {
      if (ip >= input.size()) return std::nullopt;
      len += input[ip++];
    }
    len += 2;
    if (ip >= input.size()) return std::nullopt;
    const std::size_t distance = ((std::size_t{control} & 0x1F) << 8) + input[ip++] + 1;
    if (distance > out.size() || len > expandedSize - out.size()) return std::nullopt;
    // Byte by byte: a reference may overlap the bytes it produces (runs).
    std::size_t from = out.size() - distance;
    for (std::size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
  }
  if (out.size() != expandedSize) return std::nullopt;
  return out;
}

}  // namespace tl::ui
