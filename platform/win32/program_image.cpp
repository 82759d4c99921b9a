#include "platform/program_image.h"

#include <windows.h>

#include <cstdio>

#include "platform/command_line.h"
#include "platform/encoding.h"
#include "platform/program_search.h"
#include "platform/win32/support.h"

namespace tl::platform {

// The program runs as our child on our standard handles, in a job that ends it with us; its exit code becomes
// ours, so whoever waits for this process sees what the program did.
bool runInPlace(const std::string& program, const std::vector<std::string>& arguments) {
  const auto found = findHostProgram(program);
  if (!found) return false;
  std::vector<std::wstring> words{found->wstring()};
  for (const auto& argument : arguments) words.push_back(fromUtf8(argument));
  std::wstring line = joinCommandLine(words);

  win32::Handle job = win32::killOnCloseJob();
  if (!job) return false;
  std::fflush(nullptr);
  PROCESS_INFORMATION started {};
  {
    std::lock_guard lock(win32::inheritanceLock());
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE standard : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (standard != nullptr && standard != INVALID_HANDLE_VALUE) {
        ::SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      }
    }
    // Suspended until it is in the job, so it runs no code, and starts no process, outside the
    // job; the lock is held only while the handles are being inherited.
    if (!::CreateProcessW(found->wstring().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &started)) {
      return false;
    }
  }
  win32::Handle process(started.hProcess);
  win32::Handle thread(started.hThread);
  // The child has not run yet; ending it leaves no suspended process behind.
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    ::TerminateProcess(process.get(), 1);
    return false;
  }
  ::ResumeThread(thread.get());
  DWORD code = 1;
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.get(), &code)) {
    code = 1;
  }
  ::ExitProcess(code);
}

}  // namespace tl::platform
