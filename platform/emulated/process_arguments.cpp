// The process's arguments on the emulated machine: argument 0 is the executable's Windows path.
#include "platform/command_line.h"

#include <filesystem>

#include "platform/drives.h"
#include "platform/encoding.h"

namespace tl::platform {
namespace {

std::vector<std::wstring>& argumentStore() {
  static std::vector<std::wstring> arguments;
  return arguments;
}

std::wstring windowsPathOfExecutable(const char* argv0) {
  std::error_code error;
  std::filesystem::path host;
  if (argv0 != nullptr && std::string_view(argv0).find('/') != std::string_view::npos) {
    host = std::filesystem::absolute(argv0, error);
  }
  if (host.empty() || error) {
    // Found through PATH (or no argv[0] at all): the kernel knows where the image is.
    host = std::filesystem::read_symlink("/proc/self/exe", error);
  }
  if (!host.empty() && !error) {
    std::wstring windows = toWindowsPath(host.lexically_normal());
    if (!windows.empty()) return windows;
  }
  return argv0 != nullptr ? fromUtf8(argv0) : std::wstring();
}

}  // namespace

void setProcessArguments(int argc, const char* const* argv) {
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(i == 0 ? windowsPathOfExecutable(argv[0]) : fromUtf8(argv[i] != nullptr ? argv[i] : ""));
  }
  argumentStore() = std::move(arguments);
}

const std::vector<std::wstring>& processArguments() { return argumentStore(); }

std::wstring processCommandLine() { return joinCommandLine(processArguments()); }

}  // namespace tl::platform
