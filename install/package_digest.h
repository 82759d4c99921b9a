#pragma once
// MD5 digests of package files, read in large blocks through OpenSSL's digest interface. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tl {

// 32 lower-case hexadecimal digits; nothing when the file cannot be opened or read.
std::optional<std::string> fileMd5Hex(std::wstring_view path);

// Whether the digest text equals the expected one, ignoring letter case.
bool digestMatches(std::string_view digest, std::string_view expected);

}  // namespace tl
