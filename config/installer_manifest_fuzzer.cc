// The installer manifest and the patch list come from the update servers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/installer_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static_cast<void>(tl::parseInstallerManifestText(text));
  static_cast<void>(tl::parsePatchListText(text));
  return 0;
}
