/*
 * Gives the Windows path of a file in the running test program's own folder, on every backend, so
 * tests can start helper programs built beside it.
 */
#include "platform/test_program_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

#include "platform/drives.h"
#include "platform/winpath.h"

namespace tl::test {

std::wstring programBesideThisOne(std::wstring_view fileName) {
#ifdef _WIN32
  wchar_t self[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  const std::wstring own = self;
#else
  // /proc/self/exe names the running executable; toWindowsPath turns that host path into a Windows
  // one.
  const std::wstring own = platform::toWindowsPath(std::filesystem::read_symlink("/proc/self/exe"));
#endif
  return platform::winpath::join(platform::winpath::parentFolder(own), fileName);
}

}  // namespace tl::test
