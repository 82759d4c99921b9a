/*
 * Rebuilds the process's argument list from /proc/self/cmdline and passes it to
 * setProcessArguments as argc and argv.
 */
#include "platform/entry_arguments.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/command_line.h"

namespace tl::platform {

// Linux keeps the arguments the program was started with, NUL-separated, in /proc.
void takeProcessArgumentsFromSystem() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    // A trailing NUL ends the last word without adding an empty one, and a final word with no NUL
    // is still kept. An empty file gives argc 0.
    words.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<const char*> argv;
  // The pointers refer into words, which stays alive until setProcessArguments returns.
  for (const std::string& w : words) argv.push_back(w.c_str());
  setProcessArguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace tl::platform
