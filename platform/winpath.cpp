/*
 * Splits Windows paths as text, without touching the disk: drive, share and device prefixes are
 * recognised by rootNameEnd, and every other function measures from its result, so root names and
 * root separators are never cut or counted as folders. Both backslash and slash count as
 * separators, drive letters are ASCII only, and root names compare without regard to case.
 */
#include "platform/winpath.h"

#include <cwctype>

namespace tl::platform::winpath {
namespace {

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool hasDrivePrefix(std::wstring_view path, size_t at) {
  return path.size() >= at + 2 && isDriveLetter(path[at]) && path[at + 1] == L':';
}

// End of a "server\share" pair starting at `at` (the share is optional).
size_t serverShareEnd(std::wstring_view path, size_t at) {
  // For \\srv\share\x from 2 it stops at 11, after share; a server with no share stops after the
  // server.
  size_t end = at;
  while (end < path.size() && !isSeparator(path[end])) ++end;
  if (end + 1 < path.size() && !isSeparator(path[end + 1])) {
    end += 1;
    while (end < path.size() && !isSeparator(path[end])) ++end;
  }
  return end;
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// Where the root name ends: after "C:", after "\\server\share", after "\\?\C:" or "\\?\UNC\server\share";
// 0 when there is none.
size_t rootNameEnd(std::wstring_view path) {
  if (hasDrivePrefix(path, 0)) return 2;
  if (path.size() < 3 || !isSeparator(path[0])) return 0;
  const bool devicePrefix = path.size() >= 4 && isSeparator(path[3]) &&
                            ((isSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) ||
                             (path[1] == L'?' && path[2] == L'?'));
  if (devicePrefix) {
    if (hasDrivePrefix(path, 4)) return 6;
    if (path.size() >= 8 && equalsIgnoringCase(path.substr(4, 3), L"UNC") && isSeparator(path[7]) &&
        path.size() > 8 && !isSeparator(path[8])) {
      return serverShareEnd(path, 8);
    }
    // Any other device path keeps only its first three characters as its root name, and the
    // separator after them is its root directory.
    return 3;
  }
  // A double separator before a name starts a share; a single separator or three in a row give no
  // root name.
  if (isSeparator(path[1]) && !isSeparator(path[2])) return serverShareEnd(path, 2);
  return 0;
}

size_t relativeStart(std::wstring_view path) {
  size_t pos = rootNameEnd(path);
  while (pos < path.size() && isSeparator(path[pos])) ++pos;
  return pos;
}

size_t fileNameStart(std::wstring_view path) {
  const size_t relative = relativeStart(path);
  size_t pos = path.size();
  while (pos > relative && !isSeparator(path[pos - 1])) --pos;
  return pos;
}

// Offset of the extension's dot within a file name, or npos: "." and ".." and dot-files have none.
size_t extensionDot(std::wstring_view name) {
  if (name == L"." || name == L"..") return std::wstring_view::npos;
  const size_t dot = name.rfind(L'.');
  // A leading dot marks a dot-file, not an extension: .profile has none, and a.tar.gz has .gz.
  if (dot == std::wstring_view::npos || dot == 0) return std::wstring_view::npos;
  return dot;
}

}  // namespace

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring rootName(std::wstring_view path) { return std::wstring(path.substr(0, rootNameEnd(path))); }

std::wstring rootDirectory(std::wstring_view path) {
  const size_t end = rootNameEnd(path);
  // The separator comes back as written, slash or backslash.
  if (end < path.size() && isSeparator(path[end])) return std::wstring(1, path[end]);
  return {};
}

std::wstring rootPath(std::wstring_view path) { return rootName(path) + rootDirectory(path); }

bool isAbsolute(std::wstring_view path) {
  const size_t end = rootNameEnd(path);
  if (end == 0) return false;
  // A share is absolute on its own; a drive needs its root directory ("C:x" is relative to C:'s folder).
  if (isSeparator(path[0])) return true;
  // C:\x is absolute, while C:x and \x are not.
  return end < path.size() && isSeparator(path[end]);
}

std::wstring parentFolder(std::wstring_view path) {
  // The last name goes, then the separators before it, but never the root: C:\a\b gives C:\a and
  // C:\a gives C:\.
  const size_t relative = relativeStart(path);
  size_t end = path.size();
  while (end > relative && !isSeparator(path[end - 1])) --end;
  while (end > relative && isSeparator(path[end - 1])) --end;
  return std::wstring(path.substr(0, end));
}

std::wstring join(std::wstring_view left, std::wstring_view right) {
  if (isAbsolute(right)) return std::wstring(right);
  const size_t leftRootEnd = rootNameEnd(left);
  const size_t rightRootEnd = rootNameEnd(right);
  // A different root name wins outright: C:\a with D:x gives D:x, while C:x joins to C:\a\x.
  if (rightRootEnd != 0 && !equalsIgnoringCase(left.substr(0, leftRootEnd), right.substr(0, rightRootEnd))) {
    return std::wstring(right);
  }
  std::wstring out;
  // A right side rooted at a separator keeps only the left's root name: C:\a with \x gives C:\x.
  if (rightRootEnd < right.size() && isSeparator(right[rightRootEnd])) {
    out = std::wstring(left.substr(0, leftRootEnd));
  } else {
    out = std::wstring(left);
    if (leftRootEnd == left.size()) {
      // "C:" + "x" stays drive-relative; a share ("\\server\share") needs the separator.
      if (leftRootEnd >= 3) out.push_back(L'\\');
    } else if (!isSeparator(left.back())) {
      out.push_back(L'\\');
    }
  }
  out.append(right.substr(rightRootEnd));
  return out;
}

std::wstring fileName(std::wstring_view path) { return std::wstring(path.substr(fileNameStart(path))); }

std::wstring stem(std::wstring_view path) {
  const std::wstring_view name = path.substr(fileNameStart(path));
  return std::wstring(name.substr(0, extensionDot(name)));
}

std::wstring extension(std::wstring_view path) {
  const std::wstring_view name = path.substr(fileNameStart(path));
  const size_t dot = extensionDot(name);
  return dot == std::wstring_view::npos ? std::wstring() : std::wstring(name.substr(dot));
}

std::wstring replaceExtension(std::wstring_view path, std::wstring_view newExtension) {
  // C:\a.txt with md gives C:\a.md; an empty new extension only removes the old one.
  std::wstring out(path.substr(0, path.size() - extension(path).size()));
  if (!newExtension.empty() && newExtension.front() != L'.') out.push_back(L'.');
  out.append(newExtension);
  return out;
}

bool isDriveRoot(std::wstring_view path) {
  return path.size() == 3 && hasDrivePrefix(path, 0) && isSeparator(path[2]);
}

}  // namespace tl::platform::winpath
