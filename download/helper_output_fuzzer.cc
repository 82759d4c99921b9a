// The helper program's console output is read line by line as it arrives, in chunks cut anywhere.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "download/helper_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tl::HelperLineSplitter splitter;
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  auto onLine = [](std::string_view line) {
    static_cast<void>(tl::parseHelperLine(line));
  };
  splitter.feed(text.substr(0, cut), onLine);
  splitter.feed(text.substr(cut), onLine);
  static_cast<void>(tl::stripTerminalSequences(text));
  return 0;
}
