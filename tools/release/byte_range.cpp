/*
 * Turns a Range header value into one ByteRangeRequest for a file of a given size. trim strips
 * spaces and tabs, parseNumber accepts only a complete unsigned decimal, and resolveByteRange
 * picks the whole file, an inclusive partial range or unsatisfiable. A value in another unit or
 * with several ranges falls back to the whole file.
 */
#include "tools/release/byte_range.h"

#include <charconv>
#include <optional>

namespace tl::release {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end check refuses trailing text such as "12x". from_chars also fails on a sign and on
  // numbers beyond uint64_t.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRangeRequest resolveByteRange(std::string_view headerValue, uint64_t size) {
  using Kind = ByteRangeRequest::Kind;
  const ByteRangeRequest whole;
  const ByteRangeRequest unsatisfiable{Kind::Unsatisfiable};
  std::string_view value = trim(headerValue);
  constexpr std::string_view unit = "bytes=";
  // The comparison is case-sensitive, so "Bytes=" counts as another unit and gets the whole file.
  if (value.size() < unit.size() || value.substr(0, unit.size()) != unit) return whole;  // another unit
  value = trim(value.substr(unit.size()));
  // Several ranges would need a multipart answer; serving the whole file is the allowed alternative.
  if (value.find(',') != std::string_view::npos) return whole;
  // A malformed byte range is refused with 416, as nginx does.
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return unsatisfiable;
  const std::string_view firstText = trim(value.substr(0, dash));
  const std::string_view lastText = trim(value.substr(dash + 1));

  if (firstText.empty()) {  // suffix: the last n bytes
    const auto suffix = parseNumber(lastText);
    if (!suffix || *suffix == 0 || size == 0) return unsatisfiable;
    // With size 100, "-5" gives n=5 and the range 95..99, while "-200" clips n to 100 and gives
    // 0..99.
    const uint64_t n = *suffix < size ? *suffix : size;
    return {Kind::Partial, size - n, size - 1};
  }
  const auto first = parseNumber(firstText);
  // The first byte must lie inside the file, so a file of size 0 makes every form unsatisfiable.
  if (!first || *first >= size) return unsatisfiable;
  uint64_t last = size - 1;
  if (!lastText.empty()) {
    const auto parsed = parseNumber(lastText);
    if (!parsed || *parsed < *first) return unsatisfiable;
    // With size 100, "99-150" is clipped to 99..99.
    if (*parsed < last) last = *parsed;
  }
  return {Kind::Partial, *first, last};
}

}  // namespace tl::release
