// Header lines of a range answer and of the HEAD probe come from any server the download is sent to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/header_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  static_cast<void>(tl::parseContentRange(text, first, last));
  static_cast<void>(tl::parseStatusLine(text));
  std::string headers;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    tl::appendFinalHeaderLine(headers, line);
    rest.remove_prefix(line.size());
  }
  const bool exact = tl::headersShowRangeSupport(headers, false);
  // What HTTP/1 accepts, any case accepts too.
  if (exact && !tl::headersShowRangeSupport(headers, true)) __builtin_trap();
  return 0;
}
