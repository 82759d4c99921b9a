#include "uiengine/utf16.h"

#include "platform/encoding.h"

namespace tl::ui {

// The page boundary speaks UTF-16 and HTTP speaks UTF-8; the one encoding module does both conversions.
std::u16string utf8ToUtf16(std::string_view text) { return platform::toUtf16(platform::fromUtf8(text)); }

std::string utf16ToUtf8(std::u16string_view text) { return platform::toUtf8(platform::fromUtf16(text)); }

}  // namespace tl::ui
