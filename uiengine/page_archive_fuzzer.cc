// The page archive is read from the executable; a damaged one must give missing items, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "uiengine/page_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto archive = tl::ui::PageArchive::open(std::span<const std::uint8_t>(data, size));
  if (!archive) return 0;
  for (const std::string_view path : {"index.htm", "main.css", "image/button/hover.png", "a", "", "ab"}) {
    static_cast<void>(archive->item(path));
  }
  return 0;
}
