#pragma once
// The head of an HTTP/1.1 request as it arrives from any local program: the request line and the header
// fields, read before anything else of the request is, so that a request can be refused or bounded from its
// head alone. Lenient only where browsers need it; anything ambiguous about the body's length is refused.
//
// Threads: plain functions and values, any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tl::ui {

struct RequestHead {
  std::string method;
  std::string path;   // the target without its query, %XX decoded
  std::string query;  // after '?', without it
  std::vector<std::pair<std::string, std::string>> fields;
  // The body's length: Content-Length, 0 when absent.
  std::size_t contentLength = 0;

  // The first field of that name (names compare without case).
  std::optional<std::string> field(std::string_view name) const;
};

enum class HeadError { Malformed, BodyLengthUnknown };

struct ParsedHead {
  std::optional<RequestHead> head;
  HeadError error = HeadError::Malformed;
};

// Where the head ends in what has arrived so far: the offset just past the blank line, or nothing yet.
std::optional<std::size_t> findHeadEnd(std::string_view received);

// Parses a whole head (as found by findHeadEnd, blank line included). BodyLengthUnknown: a transfer coding,
// or Content-Length that is not one plain number.
ParsedHead parseRequestHead(std::string_view head);

}  // namespace tl::ui
