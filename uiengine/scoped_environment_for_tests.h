#pragma once
// Tests only: sets (or, with nullopt or an empty value, removes) an environment variable for one scope and puts
// the old value back. On Windows the C runtime's _putenv_s also changes the process environment that system
// calls read.
//
// Threads: the test's thread; no other thread may read the environment meanwhile.
#include <cstdlib>
#include <optional>
#include <string>

namespace tl::test {

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnvironment() { set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    static_cast<void>(_putenv_s(name_, value ? value->c_str() : ""));
#else
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tl::test
