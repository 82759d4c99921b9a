#pragma once
// Builds a page archive in the layout PageArchive reads: the build packs the page folder with it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ui {

struct ArchiveFile {
  std::string name;  // relative path, "/" separators, UTF-8
  std::vector<std::uint8_t> data;
};

// Text-like files are worth compressing; images that are already compressed (PNG, JPEG, GIF, WebP) are not.
bool isCompressibleName(std::string_view name);

// The archive bytes. Each compressible file is LZF-compressed when that makes it smaller, otherwise stored.
// Throws std::invalid_argument for an empty or duplicate name, or more names than the 16-bit tree can hold.
std::vector<std::uint8_t> writePageArchive(const std::vector<ArchiveFile>& files);

// Every regular file below dir (hidden files and folders skipped), named by its relative path, sorted by name.
std::vector<ArchiveFile> collectPageFolder(const std::filesystem::path& dir);

}  // namespace tl::ui
