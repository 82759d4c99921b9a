#include "platform/instance_mutex.h"

#include <windows.h>

#include <string>

namespace tl::platform {

// A name without "Global\" lives in the session's namespace, so each logged-on user has their own.
std::unique_ptr<InstanceMutex> InstanceMutex::create(std::wstring_view name, Result& result) {
  result = Result::Failed;
  const std::wstring text(name);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, text.c_str());
  if (mutex == nullptr) {
    // The name is taken by an object of another kind or one we may not open: somebody holds it all the same.
    if (::GetLastError() == ERROR_ACCESS_DENIED) result = Result::AlreadyExists;
    return nullptr;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    result = Result::AlreadyExists;
    return nullptr;
  }
  result = Result::Created;
  return std::unique_ptr<InstanceMutex>(new InstanceMutex(mutex));
}

InstanceMutex::~InstanceMutex() { ::CloseHandle(handle_); }

}  // namespace tl::platform
