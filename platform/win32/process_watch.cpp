#include "platform/process_watch.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/support.h"

namespace tl::platform {
namespace {

BOOL CALLBACK closeWindowOf(HWND window, LPARAM pid) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

bool processRunning(ProcessId pid) {
  if (pid == 0) return false;
  win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  // A process we may not open exists all the same.
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// A program with windows ends the way its user would end it; one without any cannot be asked.
bool askProcessToEnd(ProcessId pid) {
  if (!processRunning(pid)) return false;
  ::EnumWindows(closeWindowOf, static_cast<LPARAM>(pid));
  return true;
}

bool waitForProcessEnd(ProcessId pid, std::chrono::milliseconds limit) {
  if (pid == 0) return true;
  win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return ::GetLastError() != ERROR_ACCESS_DENIED;
  const auto wait = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
  return ::WaitForSingleObject(process.get(), static_cast<DWORD>(wait)) == WAIT_OBJECT_0;
}

}  // namespace tl::platform
