/*
 * Creates a uniquely named folder under the system temporary folder and removes it with its
 * contents on destruction. Also holds whole-file byte read and write helpers and the source and
 * build folder lookups.
 */
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

namespace tl::test {

#ifdef _WIN32
// No mkdtemp: a random name, created only if nobody has it yet.
TempDir::TempDir(const std::string& tag) {
  std::random_device random;
  // create_directory returns false when the name already exists, so a clash just tries another
  // random suffix. After 100 clashes construction throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::filesystem::path candidate = std::filesystem::temp_directory_path() / ("tessalune-" + tag + "-" + suffix);
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder for " + tag);
}
#else
TempDir::TempDir(const std::string& tag) {
  // mkdtemp replaces the trailing "XXXXXX" in place, which is why it gets the string's writable
  // buffer and the result is read back from pattern.
  std::string pattern = (std::filesystem::temp_directory_path() / ("tessalune-" + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string rather than an exception.
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // Creates any missing parent folders first. trunc replaces an existing file's whole contents.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

static std::filesystem::path fromEnv(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable falls back to the current working folder.
  return value != nullptr ? std::filesystem::path(value) : std::filesystem::current_path();
}

std::filesystem::path sourceDir() { return fromEnv("TESSALUNE_SOURCE_DIR"); }
std::filesystem::path buildDir() { return fromEnv("TESSALUNE_BUILD_DIR"); }

}  // namespace tl::test
