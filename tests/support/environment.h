#pragma once
// Tests set the process environment with the POSIX calls; Windows' C runtime has only _putenv_s, which also sets
// the environment that Win32 calls and child processes see.
#include <cstdlib>

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
