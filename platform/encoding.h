#pragma once
// Every conversion between narrow and wide text goes through here.
// On Linux std::wstring holds one code point per element (UTF-32), on Windows UTF-16 units; the core treats it as
// Windows' UTF-16 text either way.
// Invalid input never yields undefined behaviour: undecodable bytes become U+FFFD when widening,
// unencodable characters become '?' when narrowing.
#include <string>
#include <string_view>

namespace tl::platform {

std::string toUtf8(std::wstring_view text);
std::wstring fromUtf8(std::string_view text);

// The ANSI code page: the system's (GetACP) on Windows, a prefix setting (936 unless configured) when emulated.
unsigned ansiCodePage();
// Narrow text in the ANSI code page: URLs, digests, names passed through download reports.
std::string toAnsi(std::wstring_view text);
std::wstring fromAnsi(std::string_view text);

std::string toGbk(std::wstring_view text);
std::wstring fromGbk(std::string_view text);

// UTF-16 code units, for text that must cross a boundary as real UTF-16 (archive names, page text).
std::u16string toUtf16(std::wstring_view text);
std::wstring fromUtf16(std::u16string_view text);

}  // namespace tl::platform
