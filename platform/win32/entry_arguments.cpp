/*
 * Rebuilds the process arguments from the wide command line, split by CommandLineToArgvW,
 * converted to UTF-8 and handed to setProcessArguments. When splitting fails, it passes a count of
 * zero.
 */
#include "platform/entry_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/encoding.h"

namespace tl::platform {

void takeProcessArgumentsFromSystem() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> utf8;
  if (words != nullptr) {
    for (int i = 0; i < count; ++i) utf8.push_back(toUtf8(words[i]));
    LocalFree(words);
  }
  std::vector<const char*> argv;
  for (const std::string& w : utf8) argv.push_back(w.c_str());
  setProcessArguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace tl::platform
