/*
 * Walks argv from argv[1]: next makes the following word the option, and value consumes the word
 * after it, so a value is never read back as an option.
 */
#include "tools/release/tool_arguments.h"

#include <iostream>
#include <stdexcept>

namespace tl::release {

bool ToolArguments::next() {
  if (index_ + 1 >= argc_) return false;
  option_ = argv_[++index_];
  return true;
}

std::string ToolArguments::value() {
  if (index_ + 1 >= argc_) throw std::invalid_argument(option_ + " needs a value");
  return argv_[++index_];
}

int usageError(std::string_view tool, std::string_view message, std::string_view usage) {
  std::cerr << tool << ": " << message << "\n\n" << usage;
  return 2;
}

}  // namespace tl::release
