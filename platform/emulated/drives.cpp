/*
 * Maps emulated drive letters to host folders and translates paths in both directions. The mapping
 * is kept in drives.json in the prefix and merged with two default drives: C is the prefix's
 * drive_c and Z is the host root. toHostPath splits a Windows path into a drive letter and
 * components, resolving relative forms against currentFolder, and then applies them to that
 * drive's host folder. toWindowsPath picks the drive whose folder holds the host path with the
 * most components. The current folder is the process's host working directory, translated afresh
 * on every call.
 */
#include "platform/drives.h"

#include <unistd.h>
#include <vector>

#include "platform/encoding.h"
#include "platform/emulated/json_store.h"
#include "platform/prefix.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

// drives.json: {"D": {"path": "/host/folder", "fileSystem": "FAT32"}, "Z": null}; null unmaps a default drive.
std::filesystem::path tableFile() { return prefixRoot() / "drives.json"; }

// Folds a–z to upper case; any other character gives nullopt, so mapDrive(L'1', …) returns false.
std::optional<char> normalLetter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') return static_cast<char>(letter - L'a' + 'A');
  if (letter >= L'A' && letter <= L'Z') return static_cast<char>(letter);
  return std::nullopt;
}

// Makes the path absolute and normal, then drops the empty filename a trailing separator leaves,
// so "/a/b/" becomes "/a/b". "/" has no relative path and stays "/". If absolute fails, the path
// is only normalised.
std::filesystem::path normalHostPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path out = std::filesystem::absolute(path, error).lexically_normal();
  if (error) out = path.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

struct Drive {
  char letter;
  std::filesystem::path host;
};

// A letter present in the table counts only as an object with a string "path". A null or malformed
// entry is dropped, which is how a default C or Z is hidden. Defaults apply only when the key is
// absent. Drives come out in A–Z order.
std::vector<Drive> mappedDrives() {
  const nlohmann::json table = json_store::read(tableFile());
  std::vector<Drive> drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto entry = table.find(std::string(1, letter));
    if (entry != table.end()) {
      if (entry->is_object() && entry->contains("path") && (*entry)["path"].is_string()) {
        drives.push_back({letter, (*entry)["path"].get<std::string>()});
      }
      continue;
    }
    if (letter == 'C') drives.push_back({letter, prefixRoot() / "drive_c"});
    if (letter == 'Z') drives.push_back({letter, "/"});
  }
  return drives;
}

// Number of components of folder when it holds path, else -1.
int containment(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // The root "/" counts as a component. For example, folder /p/drive_c holding /p/drive_c/dir/x
  // gives 3, and Z's "/" gives 1 for any absolute path.
  auto p = path.begin();
  int depth = 0;
  for (const auto& part : folder) {
    if (p == path.end() || *p != part) return -1;
    ++p;
    ++depth;
  }
  return depth;
}

// Tries each drive's folder both as written and with links resolved, so a host path reached
// through either form still matches. The strict > lets the deepest folder win, and on a tie the
// earlier letter wins. No match gives an empty string.
std::wstring windowsPathThroughDrives(const std::vector<Drive>& drives, const std::filesystem::path& host) {
  const Drive* best = nullptr;
  std::filesystem::path bestFolder;
  int bestDepth = -1;
  for (const auto& drive : drives) {
    std::error_code error;
    const std::filesystem::path lexical = normalHostPath(drive.host);
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(lexical, error);
    for (const auto& folder : {lexical, error ? lexical : normalHostPath(canonical)}) {
      const int depth = containment(folder, host);
      if (depth > bestDepth) {
        best = &drive;
        bestFolder = folder;
        bestDepth = depth;
      }
    }
  }
  if (best == nullptr) return {};
  std::wstring out{static_cast<wchar_t>(best->letter), L':', L'\\'};
  bool first = true;
  // Equal paths give ".", which is skipped. For example, /p/drive_c gives "C:\" and
  // /p/drive_c/dir/setup.exe gives "C:\dir\setup.exe".
  for (const auto& part : host.lexically_relative(bestFolder)) {
    if (part == ".") continue;
    if (!first) out.push_back(L'\\');
    out += fromUtf8(part.string());
    first = false;
  }
  return out;
}

std::filesystem::path hostCurrentFolder() {
  std::error_code error;
  return normalHostPath(std::filesystem::current_path(error));
}

// Applies the components of text to base, never climbing above it (as Windows stops ".." at the root).
std::filesystem::path applyComponents(std::filesystem::path base, std::vector<std::wstring> components) {
  // parts holds only what this call adds, so ".." can pop those but never the base. For example,
  // C:\a\..\..\..\b gives drive_c/b. Empty components from doubled or trailing separators are
  // ignored.
  std::vector<std::string> parts;
  for (const auto& component : components) {
    if (component.empty() || component == L".") continue;
    if (component == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(toUtf8(component));
  }
  for (const auto& part : parts) base /= part;
  return base;
}

// Empty pieces are kept: "\x" gives ["", "x"], and a trailing separator gives a trailing "". That
// lets callers tell a rooted path from a relative one by its first character.
std::vector<std::wstring> splitComponents(std::wstring_view text) {
  std::vector<std::wstring> out;
  std::wstring current;
  for (wchar_t c : text) {
    if (winpath::isSeparator(c)) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  out.push_back(std::move(current));
  return out;
}

}  // namespace

// The whole entry for the letter is replaced, and "fileSystem" is stored only when a name is
// given. The result is json_store::update's result.
bool mapDrive(wchar_t letter, const std::filesystem::path& hostFolder, std::wstring_view fileSystemName) {
  const auto key = normalLetter(letter);
  if (!key || hostFolder.empty()) return false;
  const std::string host = normalHostPath(hostFolder).string();
  const std::string fileSystem = toUtf8(fileSystemName);
  return json_store::update(tableFile(), [&](nlohmann::json& table) {
    nlohmann::json entry = {{"path", host}};
    if (!fileSystem.empty()) entry["fileSystem"] = fileSystem;
    table[std::string(1, *key)] = entry;
    return true;
  });
}

// Writes null rather than erasing the key, because an absent key would bring back a default C or
// Z. mappedDrives skips null entries.
bool unmapDrive(wchar_t letter) {
  const auto key = normalLetter(letter);
  if (!key) return false;
  return json_store::update(tableFile(), [&](nlohmann::json& table) {
    table[std::string(1, *key)] = nullptr;
    return true;
  });
}

std::optional<std::filesystem::path> driveHostFolder(wchar_t letter) {
  const auto key = normalLetter(letter);
  if (!key) return std::nullopt;
  for (const auto& drive : mappedDrives()) {
    if (drive.letter == *key) return normalHostPath(drive.host);
  }
  return std::nullopt;
}

// Empty when the letter is invalid, the entry is absent or null, or it has no string "fileSystem".
// The default drives declare none.
std::wstring declaredFileSystemName(wchar_t letter) {
  const auto key = normalLetter(letter);
  if (!key) return {};
  const nlohmann::json table = json_store::read(tableFile());
  const auto entry = table.find(std::string(1, *key));
  if (entry == table.end() || !entry->is_object()) return {};
  const auto name = entry->find("fileSystem");
  if (name == entry->end() || !name->is_string()) return {};
  return fromUtf8(name->get<std::string>());
}

std::optional<std::filesystem::path> toHostPath(std::wstring_view windowsPath) {
  if (windowsPath.empty()) return std::nullopt;
  std::wstring path(windowsPath);
  // "\\?\C:\..." and "\\.\C:\..." name the same file as "C:\...".
  if (path.size() >= 6 && winpath::isSeparator(path[0]) && winpath::isSeparator(path[1]) &&
      (path[2] == L'?' || path[2] == L'.') && winpath::isSeparator(path[3]) && path[5] == L':') {
    // Removing the four-character prefix leaves "C:\...". The size check above makes path[5] safe
    // to read.
    path.erase(0, 4);
  }
  const std::wstring root = winpath::rootName(path);
  const std::wstring current = currentFolder();

  wchar_t letter = 0;
  std::vector<std::wstring> components;
  // current always starts with a letter, a colon and a separator when it is not empty, so
  // substr(3) takes what follows the root. For example, with current C:\work, "C:rel" gives
  // ["work", "rel"], and "D:rel" gives just ["rel"] under D's root.
  if (root.size() == 2 && root[1] == L':') {
    letter = root[0];
    const std::wstring_view rest = std::wstring_view(path).substr(2);
    const bool sameDriveAsCurrent =
        !current.empty() && normalLetter(current[0]) == normalLetter(letter);
    if (rest.empty() || !winpath::isSeparator(rest.front())) {
      // Drive-relative: against the current folder when it is on that drive, else the drive's root.
      if (sameDriveAsCurrent) components = splitComponents(std::wstring_view(current).substr(3));
    }
    for (auto& component : splitComponents(rest)) components.push_back(std::move(component));
  } else if (!root.empty()) {
    return std::nullopt;  // network shares and devices are not part of the emulated machine
  } else if (current.empty()) {
    // The process runs in a host folder no drive holds: relative names still resolve against it.
    if (winpath::isSeparator(path.front())) return std::nullopt;
    return applyComponents(hostCurrentFolder(), splitComponents(path));
  } else {
    // A rooted name such as "\rooted" splits to ["", "rooted"] and takes only the current drive. A
    // relative name such as "x\y" is appended to the current folder's components.
    letter = current[0];
    if (!winpath::isSeparator(path.front())) components = splitComponents(std::wstring_view(current).substr(3));
    for (auto& component : splitComponents(path)) components.push_back(std::move(component));
  }
  // An unmapped letter (Q:, or an unmapped Z:) has no host folder, so the path does not resolve.
  const auto base = driveHostFolder(letter);
  if (!base) return std::nullopt;
  return applyComponents(*base, std::move(components));
}

std::wstring toWindowsPath(const std::filesystem::path& hostPath) {
  const std::filesystem::path host = normalHostPath(hostPath);
  const std::vector<Drive> drives = mappedDrives();
  std::wstring out = windowsPathThroughDrives(drives, host);
  // The second try, with links resolved, catches a host path that reaches a drive's folder through
  // a symbolic link.
  if (out.empty()) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(host, error);
    if (!error) out = windowsPathThroughDrives(drives, normalHostPath(canonical));
  }
  return out;
}

std::wstring currentFolder() { return toWindowsPath(hostCurrentFolder()); }

// Fails without changing the working directory when the path maps to no drive or chdir fails.
bool setCurrentFolder(std::wstring_view windowsPath) {
  const auto host = toHostPath(windowsPath);
  return host && ::chdir(host->c_str()) == 0;
}

}  // namespace tl::platform
