#pragma once
// UTF-8 <-> UTF-16 for text crossing the page boundary. Malformed input never fails: bad bytes or lone
// surrogates become U+FFFD.
#include <string>
#include <string_view>

namespace tl::ui {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace tl::ui
