/*
 * Finds a runnable host program. A name containing a slash is checked exactly as given. Otherwise
 * each PATH folder is tried in order, falling back to a fixed default list when PATH is unset.
 */
#include "platform/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tl::platform {
namespace {

bool isRunnableFile(const std::filesystem::path& path) {
  struct stat info {};
  // Requires a regular file, so an executable folder of the same name is passed over.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> findHostProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path given(name);
    if (isRunnableFile(given)) return given;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the current folder: never a place to pick a program from unasked.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (isRunnableFile(candidate)) return candidate;
    }
    // The last entry has no colon after it, so the search ends once that entry has been tried.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace tl::platform
