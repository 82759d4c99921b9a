// The map service's answer names the custom game's files; any server on the way may have written it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/map_service_answer.h"
#include "platform/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = tl::parseMapServiceAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  if (answer->downloadName.empty()) __builtin_trap();
  static_cast<void>(tl::platform::fromUtf8(answer->downloadName));
  static_cast<void>(tl::platform::fromUtf8(answer->gameIcon));
  return 0;
}
