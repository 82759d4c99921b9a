#pragma once
// The emulated machine only (Windows itself has none; tests there use a fresh temporary folder instead).
// The emulated Windows machine lives in a prefix folder: $TESSALUNE_PREFIX, else
// $XDG_DATA_HOME/tessalune/prefix (~/.local/share/tessalune/prefix). Read on every call, so a test that
// points the variable elsewhere gets a new machine; created with its standard folders on first use.
#include <filesystem>

namespace tl::platform {

inline constexpr const char* kPrefixVariable = "TESSALUNE_PREFIX";

std::filesystem::path prefixRoot();

}  // namespace tl::platform
