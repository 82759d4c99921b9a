/*
 * Splits and checks a raw HTTP/1.x request head. findHeadEnd finds the blank line in the bytes
 * received so far; parseRequestHead then checks the request line and each field line in turn,
 * returning a RequestHead or the reason it refused. Field names compare without case, and only the
 * path, not the query, is percent-decoded. Doubt about the body's length stops parsing with
 * BodyLengthUnknown; every other refusal leaves the default Malformed.
 */
#include "uiengine/request_head.h"

#include <charconv>

namespace tl::ui {

namespace {

// Lowers ASCII letters only, without the locale, so header names compare the same on every system.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The HTTP token characters; checked on the method and on field names, so a '/' or space in either
// refuses the head.
bool isTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// -1 marks a character that is not a hex digit, so callers test with >= 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As the routes see the path: %XX decoded, anything else (a lone '%', '+') kept.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both characters after '%' must exist and be hex: "%63" becomes 'c', while "%zz" or a final
    // "%" are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> RequestHead::field(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

std::optional<std::size_t> findHeadEnd(std::string_view received) {
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // The offset points past all four bytes, so the head handed to parseRequestHead includes its
  // blank line: "GET / HTTP/1.1\r\n\r\n" gives 18.
  return end + 4;
}

ParsedHead parseRequestHead(std::string_view head) {
  ParsedHead out;
  if (!head.ends_with("\r\n\r\n")) return out;
  // Dropping one CRLF leaves every line, the last field line included, ending in CRLF, so the
  // loops below can always cut at the next CRLF.
  head.remove_suffix(2);  // every line now ends with CRLF

  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  head.remove_prefix(lineEnd + 2);

  // METHOD SP TARGET SP HTTP/1.x
  const std::size_t firstSpace = line.find(' ');
  const std::size_t lastSpace = line.rfind(' ');
  // With the first and last space as cuts, "GET /" has only one space and is refused here; "GET /a
  // b HTTP/1.1" gets target "/a b", refused by the byte check below.
  if (firstSpace == std::string_view::npos || firstSpace == 0 || lastSpace == firstSpace) return out;
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  for (char c : method)
    if (!isTokenChar(c)) return out;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return out;
  if (target.empty() || target.front() != '/') return out;
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F) return out;

  RequestHead parsed;
  parsed.method = method;
  const std::size_t question = target.find('?');
  // Only the path is decoded; the query keeps its escapes ("page=a%20b").
  parsed.path = percentDecoded(target.substr(0, question));
  if (question != std::string_view::npos) parsed.query = target.substr(question + 1);

  std::optional<std::size_t> length;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view fieldLine = head.substr(0, end);
    head.remove_prefix(end + 2);
    const std::size_t colon = fieldLine.find(':');
    // No folded lines, no space before the colon: both have been used to smuggle requests.
    if (colon == std::string_view::npos || colon == 0) return out;
    const std::string_view name = fieldLine.substr(0, colon);
    for (char c : name)
      if (!isTokenChar(c)) return out;
    const std::string_view value = trimmed(fieldLine.substr(colon + 1));
    // Any control byte other than tab refuses the head, which catches a bare LF or a NUL inside a
    // value.
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return out;

    // Any Transfer-Encoding, whatever its value, refuses the head, so a body's length only ever
    // comes from Content-Length.
    if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      out.error = HeadError::BodyLengthUnknown;
      return out;
    }
    if (equalsIgnoringCase(name, "Content-Length")) {
      std::size_t n = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars into size_t takes plain digits only, so "-1", "+1", "1, 1", an empty value, or
      // a number too large all refuse; a repeat with the same number is accepted, a different one
      // is not.
      if (value.empty() || error != std::errc() || end != value.data() + value.size() || (length && *length != n)) {
        out.error = HeadError::BodyLengthUnknown;
        return out;
      }
      length = n;
    }
    parsed.fields.emplace_back(name, value);
  }
  // Without a Content-Length the body is taken to be empty.
  parsed.contentLength = length.value_or(0);
  out.head = std::move(parsed);
  return out;
}

}  // namespace tl::ui
