/*
 * Builds the helper program's command line and its environment entries. helperCommandLineFor asks
 * the platform for the destination volume's file-system name, turns it into the falloc choice with
 * volumeSupportsFalloc, and passes that to buildHelperCommandLine. That function joins fixed
 * options with the quoted destination folder, the file name with ".downloading" added, and the
 * quoted URL. helperLocaleEnvironment stands apart and builds its entries only from the LC_ALL
 * value it is given.
 */
#include "download/helper_command.h"

#include <cwctype>

#include "platform/system_info.h"
#include "platform/winpath.h"

namespace tl {
namespace {

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  // The length check comes first, so "NTFS " with a trailing space does not match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<std::wint_t>(a[i])) != std::towlower(static_cast<std::wint_t>(b[i]))) return false;
  }
  return true;
}

}  // namespace

bool volumeSupportsFalloc(const std::optional<std::wstring>& fileSystemName) {
  // A volume that gives no name is treated as one without preallocation.
  if (!fileSystemName) return false;
  for (std::wstring_view name : {L"NTFS", L"exFAT", L"REFS"}) {
    if (equalsIgnoringCase(*fileSystemName, name)) return true;
  }
  return false;
}

std::wstring buildHelperCommandLine(std::wstring_view destination, std::wstring_view url, bool falloc) {
  const std::wstring folder = platform::winpath::parentFolder(destination);
  std::wstring line = L"InstallerHelper.exe ";
  line += L"-d \"";
  line += folder;
  // "D:\" would end in \" and the child's parser would read the quote as escaped.
  if (platform::winpath::isDriveRoot(folder)) line += L"\\";
  line += L"\" ";
  if (falloc) line += L"--file-allocation=falloc ";
  line += L"-x 5 ";
  line += L"-c ";
  line += L"-o \"";
  line += platform::winpath::fileName(destination);
  line += L".downloading";
  line += L"\" ";
  line += L"\"";
  line += url;
  line += L"\"";
  return line;
}

std::wstring helperCommandLineFor(std::wstring_view destination, std::wstring_view url) {
  const std::wstring root = platform::winpath::rootPath(destination);
  // An empty root skips the query. A drive that maps nowhere gives no name, so falloc is left off.
  const bool falloc = !root.empty() && volumeSupportsFalloc(platform::volumeFileSystemName(root));
  return buildHelperCommandLine(destination, url, falloc);
}

std::vector<std::string> helperLocaleEnvironment(const char* lcAll) {
  std::vector<std::string> entries{"LC_MESSAGES=C", "LANGUAGE=C"};
  // Without a set LC_ALL, only the two message entries are needed. With one, the list grows to 2 +
  // 1 + 11 = 14 entries.
  if (lcAll == nullptr || *lcAll == '\0') return entries;
  entries.push_back("LC_ALL=");
  for (const char* category : {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_PAPER",
                               "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
    entries.push_back(std::string(category) + "=" + lcAll);
  }
  return entries;
}

}  // namespace tl
