/*
 * Reads the header text of an HTTP answer by scanning string views: the status code of a status
 * line, the first and last byte of a Content-Range value, and whether the final answer's headers
 * show byte-range support. trimmed and parseNumber serve parseContentRange, while lower and
 * startsWithNoCase give the case-insensitive comparisons. appendFinalHeaderLine must get each
 * header line in arrival order, so that every new status line drops the headers of the answers
 * before it.
 */
#include "download/header_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tl {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Drops leading spaces and tabs and trailing carriage returns, line feeds and spaces, so a value
// as received, "bytes 0-1/2\r\n", still yields clean numbers.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

bool parseNumber(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  // Unsigned parsing takes no sign, so "-1" fails, and a value beyond 64 bits reports an error
  // rather than wrapping.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be digits: "12a" stops early and fails.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::optional<long> parseStatusLine(std::string_view line) {
  if (!startsWithNoCase(line, "HTTP/")) return std::nullopt;
  const size_t space = line.find(' ');
  // A line that starts like a status line but has no space gives code 0, not nothing, so callers
  // can tell a status line with no readable code from any other line.
  if (space == std::string_view::npos) return 0L;
  const std::string_view rest = line.substr(space + 1);
  uint64_t code = 0;
  // At most three characters are read: "HTTP/1.1 206 Partial" gives "206" and so 206, "HTTP/2 2x6"
  // gives 0.
  if (!parseNumber(rest.substr(0, std::min<size_t>(3, rest.size())), code)) return 0L;
  return static_cast<long>(code);
}

bool parseContentRange(std::string_view value, uint64_t& first, uint64_t& last) {
  value = trimmed(value);
  if (!startsWithNoCase(value, "bytes ")) return false;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  // For "bytes 0-1/2", dash is 1 and slash is 3, so first reads "0" and last reads the one
  // character "1". TOTAL is never parsed, which is why "*" is accepted.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  return parseNumber(trimmed(value.substr(0, dash)), first) &&
         parseNumber(trimmed(value.substr(dash + 1, slash - dash - 1)), last);
}

void appendFinalHeaderLine(std::string& headers, std::string_view line) {
  // A followed redirect sends a new status line; clearing here keeps only the last answer's
  // headers.
  if (line.starts_with("HTTP/")) headers.clear();
  headers.append(line);
}

bool headersShowRangeSupport(std::string_view headers, bool http2OrLater) {
  constexpr std::string_view kText = "Content-Range: bytes";
  if (!http2OrLater) return headers.find(kText) != std::string_view::npos;
  return std::search(headers.begin(), headers.end(), kText.begin(), kText.end(),
                     [](char a, char b) { return lower(a) == lower(b); }) != headers.end();
}

}  // namespace tl
