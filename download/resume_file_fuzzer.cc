// The resume file is read back from disk, where anything may have been left; parsing it must hold on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/download_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl::DownloadState state;
  if (!tl::parseResumeFileText(std::string(reinterpret_cast<const char*>(data), size), state)) return 0;
  static_cast<void>(tl::resumeFileText(state));
  return 0;
}
