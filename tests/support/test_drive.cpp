/*
 * Maps a drive letter to a folder. It tries the platform's own call first. Under Wine it then
 * makes a symbolic link in the prefix's dosdevices folder through the Linux shell. unmapDrive
 * undoes either kind.
 */
#include "tests/support/test_drive.h"

#include <string>

#include "platform/drives.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/child_process.h"
#endif

namespace tl::test {

#ifdef _WIN32
namespace {

// The link naming the drive in Wine's prefix, for the Linux shell.
std::string wineDriveLink(wchar_t letter) {
  // Folds 'D' to 'd'. Anything that is not a letter gives an empty string, which both callers
  // treat as failure.
  if (letter >= L'A' && letter <= L'Z') letter = static_cast<wchar_t>(letter - L'A' + L'a');
  if (letter < L'a' || letter > L'z') return {};
  // Left in double quotes so the shell expands WINEPREFIX, or $HOME/.wine when it is unset. For
  // 'd' this gives "${WINEPREFIX:-$HOME/.wine}/dosdevices/d:".
  return std::string("\"${WINEPREFIX:-$HOME/.wine}/dosdevices/") + static_cast<char>(letter) + ":\"";
}

}  // namespace
#endif

bool mapDrive(wchar_t letter, const std::filesystem::path& folder) {
  if (platform::mapDrive(letter, folder)) return true;
#ifdef _WIN32
  if (!underWine()) return false;
  const std::string link = wineDriveLink(letter);
  const std::string target = toolPath(folder);
  if (link.empty() || target.empty()) return false;
  // "-sfn" replaces a link already there instead of creating a new link inside the folder it
  // points to.
  if (runCommand("ln -sfn " + shellQuoted(target) + " " + link).status != 0) return false;
  const std::wstring root{letter, L':', L'\\'};
  // The link counts only if Windows can now see the drive's root.
  return ::GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return false;
#endif
}

bool unmapDrive(wchar_t letter) {
  if (platform::unmapDrive(letter)) return true;
#ifdef _WIN32
  if (!underWine()) return false;
  const std::string link = wineDriveLink(letter);
  // "test -L" makes sure only a link is removed, never a real file or folder of that name.
  return !link.empty() && runCommand("test -L " + link + " && rm " + link).status == 0;
#else
  return false;
#endif
}

}  // namespace tl::test
