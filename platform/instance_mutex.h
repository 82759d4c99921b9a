#pragma once
// A named mutex that is local to the user's session. The name stays taken while the holder lives and is free
// again when it ends, however it ends (the kernel drops the lock with the process). On Windows a named mutex
// (CreateMutexW); when emulated a lock file in a folder of the user's.
// Threads: any thread.
#include <memory>
#include <string_view>

namespace tl::platform {

class InstanceMutex {
 public:
  enum class Result { Created, AlreadyExists, Failed };
  // Created: this process holds the name until the object is destroyed or the process ends.
  [[nodiscard]] static std::unique_ptr<InstanceMutex> create(std::wstring_view name, Result& result);
  ~InstanceMutex();
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;

 private:
#ifdef _WIN32
  using Handle = void*;  // HANDLE of the mutex
#else
  using Handle = int;    // file descriptor holding the lock
#endif
  explicit InstanceMutex(Handle handle) : handle_(handle) {}
  Handle handle_;
};

}  // namespace tl::platform
