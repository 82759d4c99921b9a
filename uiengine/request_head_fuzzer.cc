// Request heads as any local program may send them to the window's host.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "uiengine/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = tl::ui::findHeadEnd(input);
  if (end && (*end > size || !input.substr(0, *end).ends_with("\r\n\r\n"))) __builtin_trap();
  const tl::ui::ParsedHead parsed = tl::ui::parseRequestHead(end ? input.substr(0, *end) : input);
  if (parsed.head) {
    // An accepted head always names a method and a path in our space, and its length is the one it declared.
    if (parsed.head->method.empty() || parsed.head->path.empty() || parsed.head->path.front() != '/') __builtin_trap();
    const auto length = parsed.head->field("Content-Length");
    if (!length && parsed.head->contentLength != 0) __builtin_trap();
    if (parsed.head->field("Transfer-Encoding")) __builtin_trap();
  }
  return 0;
}
