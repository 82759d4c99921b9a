/*
 * Lists what a folder picker shows: the drive letters that currently map to a host folder, and the
 * sorted names of the visible subfolders of a folder.
 */
#include "platform/folder_listing.h"

#include <algorithm>
#include <filesystem>

#include "platform/drives.h"
#include "platform/encoding.h"

namespace tl::platform {

std::vector<std::wstring> driveRoots() {
  std::vector<std::wstring> roots;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    // Each mapped letter becomes a root such as "C:\", and the loop order returns them from A to
    // Z.
    if (driveHostFolder(letter)) roots.push_back(std::wstring{letter, L':', L'\\'});
  }
  return roots;
}

std::optional<std::vector<std::wstring>> subfolderNames(std::wstring_view folder) {
  const auto host = toHostPath(folder);
  if (!host) return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator it(*host, std::filesystem::directory_options::skip_permission_denied, error);
  if (error) return std::nullopt;
  std::vector<std::wstring> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const std::string name = it->path().filename().string();
    // Names starting with a dot count as hidden and are skipped.
    if (name.empty() || name.front() == '.') continue;
    std::error_code kindError;
    // is_directory follows links, so a link to a folder is listed; an error while checking the
    // kind just skips the entry.
    if (!it->is_directory(kindError)) continue;
    names.push_back(fromUtf8(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tl::platform
