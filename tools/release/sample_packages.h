#pragma once
// Small stand-in packages for the demo and tests: a zip game archive and a "setup program" script.
#include <filesystem>

namespace tl::release {

struct SamplePackages {
  std::filesystem::path setupProgram;  // "TessaluneSetup.exe": a shell script that exits with 0
  std::filesystem::path gameArchive;   // "tessalune_game.zip": a few small files in folders
};

// Writes both into `folder` (created when missing); throws std::runtime_error.
SamplePackages makeSamplePackages(const std::filesystem::path& folder);

}  // namespace tl::release
