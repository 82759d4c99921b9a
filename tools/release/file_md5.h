#pragma once
#include <filesystem>
#include <string>

namespace tl::release {

// Lower-case hexadecimal MD5 digest of a file's bytes, read in pieces; throws std::runtime_error when the file
// cannot be read.
std::string md5HexOfFile(const std::filesystem::path& file);

}  // namespace tl::release
