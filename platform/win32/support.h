#pragma once
// Shared by the Win32 backend's files only: an owned HANDLE, the path forms Win32 calls want, COM for the calling
// thread, and the lock every start of a process that inherits handles takes.
#include <windows.h>

#include <mutex>

#include <string>
#include <string_view>
#include <utility>

namespace tl::platform::win32 {

// Closes the handle on destruction; INVALID_HANDLE_VALUE and null both mean "none".
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) { reset(handle); }
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The path with "/" turned into "\" (calls taking "\\?\" paths accept no other separator).
std::wstring withBackslashes(std::wstring_view path);

// The absolute form with the "\\?\" prefix, which lifts the MAX_PATH limit and keeps names as they are (no
// trailing dots or spaces dropped). Empty when the path cannot be made absolute.
std::wstring extendedPath(std::wstring_view path);

// COM for the calling thread, initialised on its first call and released when the thread ends; false when COM
// cannot be used on this thread. A thread that already chose the multi-threaded apartment keeps it.
bool comReady();

// Held while inheritable handles exist and a process that inherits handles is being created, so that no child
// inherits what was meant for another one.
std::mutex& inheritanceLock();

// A job object whose processes are killed when its last handle closes (so when this process ends, however it
// ends); null when none can be made.
Handle killOnCloseJob();

}  // namespace tl::platform::win32
