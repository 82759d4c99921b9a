#pragma once
// Windows path grammar, independent of the host: drive ("C:"), drive-relative ("C:dir"), UNC ("\\server\share"),
// rooted ("\dir") and relative paths; "\" and "/" are both separators. Results match what Windows'
// std::filesystem::path gives for the same text.
#include <string>
#include <string_view>

namespace tl::platform::winpath {

bool isSeparator(wchar_t c);
std::wstring rootName(std::wstring_view path);       // "C:", "\\server\share", or empty
std::wstring rootDirectory(std::wstring_view path);  // "\" (or "/") after the root name, or empty
std::wstring rootPath(std::wstring_view path);       // rootName + rootDirectory
bool isAbsolute(std::wstring_view path);             // has both root name and root directory
// Drops the last component and the separators before it, never the root:
// C:\dir\setup.exe -> C:\dir, C:\setup.exe -> C:\, setup.exe -> "".
std::wstring parentFolder(std::wstring_view path);
// Appends with one "\" between; an absolute or rooted right side replaces as std::filesystem::path::operator/ does.
std::wstring join(std::wstring_view left, std::wstring_view right);
std::wstring fileName(std::wstring_view path);  // last component; empty when the path ends in a separator
std::wstring stem(std::wstring_view path);      // file name without its last extension ("a.tar.gz" -> "a.tar")
std::wstring extension(std::wstring_view path); // ".gz", or empty; ".profile" has none
std::wstring replaceExtension(std::wstring_view path, std::wstring_view newExtension);  // "x" or ".x"
bool isDriveRoot(std::wstring_view path);  // "D:\" or "D:/"

}  // namespace tl::platform::winpath
