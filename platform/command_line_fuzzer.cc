// Command lines come from the user and from the shell; quoting what we pass on must give the same arguments back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring line;
  for (std::size_t i = 0; i + 1 < size; i += 2) line.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  static_cast<void>(tl::platform::splitCommandLine(line));
  const std::vector<std::wstring> arguments = tl::platform::splitArguments(line);
  if (tl::platform::splitArguments(tl::platform::joinArguments(arguments)) != arguments) __builtin_trap();
  return 0;
}
