// The process's arguments as Windows gives them: its command line split by the shell's rules.
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace tl::platform {
namespace {

std::vector<std::wstring>& argumentStore() {
  static std::vector<std::wstring> arguments;
  return arguments;
}

}  // namespace

// The C runtime's argv is narrow (ANSI) text and may have lost characters: the wide command line is the source.
void setProcessArguments(int, const char* const*) {
  std::vector<std::wstring> arguments;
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
