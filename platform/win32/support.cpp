/*
 * Path conversion, per-thread COM set-up and job creation behind support.h; the only state kept is
 * the COM object each thread owns and the one lock.
 */
#include "platform/win32/support.h"

#include <objbase.h>

#include <vector>

namespace tl::platform::win32 {

std::wstring withBackslashes(std::wstring_view path) {
  std::wstring out(path);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

std::wstring extendedPath(std::wstring_view path) {
  const std::wstring given = withBackslashes(path);
  if (given.empty()) return {};
  // A path already in extended form is returned unchanged, not made absolute again.
  if (given.rfind(L"\\\\?\\", 0) == 0) return given;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // When the buffer is too small, the size needed, terminator included, comes back and the
    // buffer grows to it.
    const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {};
    if (length < buffer.size()) {
      const std::wstring full(buffer.data(), length);
      if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // devices keep their own form
      // \\srv\share\x becomes \\?\UNC\srv\share\x.
      if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
      return L"\\\\?\\" + full;
    }
    buffer.resize(length);
  }
}

namespace {

class ThreadCom {
 public:
  ThreadCom() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ThreadCom() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ThreadCom(const ThreadCom&) = delete;
  ThreadCom& operator=(const ThreadCom&) = delete;
  // RPC_E_CHANGED_MODE means the thread already has COM in another apartment: usable, but not ours
  // to uninitialise.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

}  // namespace

bool comReady() {
  // One per thread, destroyed when the thread ends, which is what releases COM.
  thread_local ThreadCom com;
  return com.usable();
}

std::mutex& inheritanceLock() {
  static std::mutex lock;
  return lock;
}

Handle killOnCloseJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  return job;
}

}  // namespace tl::platform::win32
