// The game archive's central directory is read before extraction to find each entry and its raw name.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "install/entry_path.h"
#include "install/zip_directory.h"
#include "platform/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  const auto entries = tl::readZipDirectory(file);
  std::fclose(file);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    if (entry.utf8Name) static_cast<void>(tl::safeEntryComponents(tl::platform::fromUtf8(entry.rawName)));
    static_cast<void>(tl::entryAt(*entries, entry.localHeaderOffset + 30));
  }
  return 0;
}
