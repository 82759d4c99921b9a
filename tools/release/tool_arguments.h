#pragma once
// The command line of a release tool: options read in order, each with the value that follows it, and the
// usage message a mistake prints. Used by one thread, in main.
#include <string>
#include <string_view>

namespace tl::release {

class ToolArguments {
 public:
  ToolArguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next option; false after the last.
  [[nodiscard]] bool next();
  const std::string& option() const { return option_; }
  // The text after the current option, which it consumes; throws std::invalid_argument when there is none.
  std::string value();

 private:
  int argc_;
  char** argv_;
  int index_ = 0;
  std::string option_;
};

// Prints "TOOL: MESSAGE", a blank line and the usage text to stderr; the exit code for a usage error (2).
int usageError(std::string_view tool, std::string_view message, std::string_view usage);

}  // namespace tl::release
