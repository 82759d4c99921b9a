// The process's arguments as Windows gives them: its command line split by the shell's rules.
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "platform/encoding.h"

namespace tl::platform {
namespace {

std::vector<std::wstring>& argumentStore() {
  static std::vector<std::wstring> arguments;
  return arguments;
}

// The runtime hands main a copy of its argv (MinGW duplicates it), so the words are compared, not the pointer.
bool isRuntimeArgv(int argc, const char* const* argv) {
  if (argv == __argv) return true;
  if (argc != __argc || __argv == nullptr) return false;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr || __argv[i] == nullptr || std::strcmp(argv[i], __argv[i]) != 0) return false;
  }
  return true;
}

}  // namespace

// The C runtime's argv is narrow (ANSI) text and may have lost characters: the wide command line is the source.
// Arguments that are not the C runtime's own (a tool passing on part of its command line, a test standing in for
// one) are UTF-8, as on every other system, so no character is lost to the code page.
void setProcessArguments(int argc, const char* const* argv) {
  std::vector<std::wstring> arguments;
  if (argv != nullptr && !isRuntimeArgv(argc, argv)) {
    for (int i = 0; i < argc; ++i) arguments.push_back(fromUtf8(argv[i] != nullptr ? argv[i] : ""));
    argumentStore() = std::move(arguments);
    return;
  }
  int count = 0;
  if (LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.emplace_back(words[i]);
    ::LocalFree(words);
  }
  argumentStore() = std::move(arguments);
}

const std::vector<std::wstring>& processArguments() { return argumentStore(); }

std::wstring processCommandLine() { return ::GetCommandLineW(); }

}  // namespace tl::platform
