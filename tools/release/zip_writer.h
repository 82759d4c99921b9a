#pragma once
// A small zip writer for release fixtures: every choice a test needs is explicit (stored or deflated data, the
// UTF-8 name flag, folders and symbolic links with Unix modes), so archives the installer must handle, or refuse,
// can be built by the project itself.
#include <filesystem>
#include <string>
#include <vector>

namespace tl::release {

struct ZipEntryPlan {
  enum class Kind { File, Folder, Link };
  std::string name;  // the stored bytes of the name (UTF-8, or another encoding when utf8Flag is false)
  std::string data;  // file content, or a link's target
  Kind kind = Kind::File;
  bool utf8Flag = false;
  bool deflate = true;
};

// Writes the archive; throws std::runtime_error when the file cannot be written.
void writeZipArchive(const std::filesystem::path& file, const std::vector<ZipEntryPlan>& entries);

}  // namespace tl::release
