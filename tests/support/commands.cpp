#include "tests/support/child_process.h"

#include <cctype>

#include "tests/support/temp_dir.h"

namespace tl::test {

std::filesystem::path ourProgram(std::filesystem::path withoutSuffix) {
#ifdef _WIN32
  withoutSuffix += ".exe";
#endif
  return withoutSuffix;
}

CommandResult runProgram(const std::vector<std::string>& arguments) {
  TempDir folder("program");
  CommandResult result;
  {
    ChildProcess child(arguments, {}, folder / "output");
    result.status = child.wait();
  }
  result.output = readFile(folder / "output");
#ifdef _WIN32
  // Text-mode output ends its lines with CR LF.
  std::erase(result.output, '\r');
#endif
  return result;
}

// Under Wine the shell runs on the Linux side, so a drive path in a command becomes the Linux file it names.
static std::string forTheShell(const std::string& text) {
#ifdef _WIN32
  const bool drivePath = text.size() > 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                         (text[2] == '\\' || text[2] == '/');
  if (drivePath) {
    if (std::string unix = toolPath(text); !unix.empty()) return unix;
  }
#endif
  return text;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : forTheShell(text)) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

}  // namespace tl::test
