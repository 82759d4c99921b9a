#pragma once
// The helper program's fixed command line and the environment it runs in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// Whether the helper may preallocate on a volume with this file-system name (NTFS, exFAT, ReFS, any case).
bool volumeSupportsFalloc(const std::optional<std::wstring>& fileSystemName);

// InstallerHelper.exe -d "<folder>" [--file-allocation=falloc ]-x 5 -c -o "<name>.downloading" "<url>"
std::wstring buildHelperCommandLine(std::wstring_view destination, std::wstring_view url, bool falloc);

// The same, asking the destination's volume for its file-system name.
std::wstring helperCommandLineFor(std::wstring_view destination, std::wstring_view url);

// Environment entries ("NAME=value") that make the helper print its messages untranslated, since the installer
// recognises two of them by their English text. Only message settings change: a set LC_ALL would override
// LC_MESSAGES, so it is emptied (glibc treats empty as unset) and its value handed to every other category.
std::vector<std::string> helperLocaleEnvironment(const char* lcAll);

}  // namespace tl
