#pragma once
// Browsing the machine's folders by Windows paths, for the folder picker: which drives exist and which folders
// a folder holds. None throws. Any thread may call them; the picker calls them on the UI thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::platform {

// The roots of the drives that map somewhere, in letter order: "C:\", "D:\", ...
std::vector<std::wstring> driveRoots();

// The names of the folders directly inside `folder` (links to folders count), sorted; hidden entries (a
// leading ".") are left out. Nothing when the folder cannot be read or its drive maps nowhere.
std::optional<std::vector<std::wstring>> subfolderNames(std::wstring_view folder);

}  // namespace tl::platform
