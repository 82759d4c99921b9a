#pragma once
// Reading the header lines of an HTTP answer: the status line, Content-Range and whether a HEAD answer shows
// byte-range support. Pure functions over text a server sent, safe on any input; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

bool startsWithNoCase(std::string_view text, std::string_view prefix);

// The status code of a status line ("HTTP/1.1 206 Partial Content"); nothing for any other line.
std::optional<long> parseStatusLine(std::string_view line);

// The value of a Content-Range header, "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); false when malformed.
[[nodiscard]] bool parseContentRange(std::string_view value, uint64_t& first, uint64_t& last);

// Keeps the header lines of the last answer only: what a redirect says is not about the file.
void appendFinalHeaderLine(std::string& headers, std::string_view line);

// Whether the final answer's headers contain the exact text "Content-Range: bytes"; HTTP/2 and later send every
// header name in lower case, so there the name may be in any case.
bool headersShowRangeSupport(std::string_view headers, bool http2OrLater);

}  // namespace tl
