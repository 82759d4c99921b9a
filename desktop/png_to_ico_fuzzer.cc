// Custom-game icons are PNG files fetched from the map service's address and turned into ICO files.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "desktop/ico_file.h"
#include "desktop/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  const auto image = tl::desktop::decodePng(file);
  std::fclose(file);
  if (!image) return 0;
  static_cast<void>(tl::desktop::encodeIco(*image));
  return 0;
}
