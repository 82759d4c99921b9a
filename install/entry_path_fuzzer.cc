// Entry names and link targets of the game archive decide where extraction writes; whatever is accepted must
// stay below the target folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "install/entry_path.h"

namespace {

std::wstring wide(std::string_view bytes) {
  // Two bytes a character, so every UTF-16 unit (separators, colons, surrogates) is reachable.
  std::wstring out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<wchar_t>(static_cast<std::uint8_t>(bytes[i]) |
                                       (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\0');
  const std::wstring name = wide(text.substr(0, split));
  const auto parts = tl::safeEntryComponents(name);
  if (!parts) return 0;
  for (const auto& part : *parts) {
    if (part.empty() || part == L"." || part == L".." || part.find_first_of(L"/\\:") != std::wstring::npos) {
      __builtin_trap();
    }
  }
  if (split != std::string_view::npos) static_cast<void>(tl::linkStaysInside(*parts, wide(text.substr(split + 1))));
  return 0;
}
