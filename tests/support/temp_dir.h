#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace tl::test {

// A folder under the system's temporary folder, removed with everything in it when destroyed.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Reads or writes a whole file as bytes.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The source and build folders of this checkout (CTest passes them; fall back to the working folder).
std::filesystem::path sourceDir();
std::filesystem::path buildDir();

}  // namespace tl::test
