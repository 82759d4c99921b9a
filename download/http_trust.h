#pragma once
// An extra CA bundle trusted besides the system's (the loopback release CA). Only builds with test hooks
// (TESSALUNE_TEST_HOOKS) honour it; release builds trust the system's store alone.
#include <string>

namespace tl {

void setExtraCaBundle(const std::string& pemPath);  // empty clears it
std::string extraCaBundle();                        // always empty in release builds

}  // namespace tl
