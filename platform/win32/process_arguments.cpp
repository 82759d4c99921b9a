// The process's arguments as Windows gives them: its command line split by the shell's rules.
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "platform/encoding.h"

namespace tl::platform {
namespace {

std::vector<std::wstring>& argumentStore() {
  static std::vector<std::wstring> arguments;
  return arguments;
}

}  // namespace

// The C runtime's argv is narrow (ANSI) text and may have lost characters: the wide command line is the source.
// Arguments that are not the C runtime's own (a test standing in for a command line) are taken as given.
void setProcessArguments(int argc, const char* const* argv) {
  std::vector<std::wstring> arguments;
  if (argv != nullptr && argv != __argv) {
    for (int i = 0; i < argc; ++i) arguments.push_back(fromAnsi(argv[i]));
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
