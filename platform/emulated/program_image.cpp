/*
 * Replaces the current process with a program found on PATH, its name as first argument; returning
 * at all means execvp failed.
 */
#include "platform/program_image.h"

#include <unistd.h>

namespace tl::platform {

bool runInPlace(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execvp(program.c_str(), argv.data());
  return false;
}

}  // namespace tl::platform
