/*
 * Checks findHostProgram against a PATH built from three temporary folders, with ScopedPath
 * putting the caller's PATH back afterwards. It also checks that the default folders are searched
 * when PATH is unset.
 */
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// Sets PATH for one test and puts the old value back.
class ScopedPath {
 public:
  // An unset PATH leaves old_ empty, so the destructor unsets PATH again rather than setting it to
  // an empty string.
  explicit ScopedPath(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    if (value) ::setenv("PATH", value->c_str(), 1);
    else ::unsetenv("PATH");
  }
  ~ScopedPath() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

void makeProgram(const std::filesystem::path& path, bool runnable) {
  test::writeFile(path, "#!/bin/sh\nexit 0\n");
  // Without owner execute permission the file fails the access check, and the search skips it.
  std::filesystem::permissions(path, runnable ? std::filesystem::perms::owner_all
                                              : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ProgramSearch, FindsTheFirstRunnableProgramOnThePath) {
  test::TempDir dir("path");
  const auto first = dir / "first", second = dir / "second", third = dir / "third";
  for (const auto& folder : {first, second, third}) std::filesystem::create_directories(folder);
  makeProgram(first / "tool", false);   // not runnable: skipped
  std::filesystem::create_directories(second / "tool");  // a folder of that name: skipped
  makeProgram(third / "tool", true);
  makeProgram(second / "other", true);
  makeProgram(third / "other", true);
  // The doubled colon adds an empty entry, which the search must skip rather than read as the
  // current folder.
  const std::string path = first.string() + "::" + second.string() + ":" + third.string();
  const ScopedPath scoped(path);

  struct Case {
    const char* name;
    std::string program;
    std::optional<std::filesystem::path> found;
  };
  // For tool, the first folder's file is not runnable and the second folder holds a directory of
  // that name, so only the third matches; for other, the second folder wins over the third.
  const Case cases[] = {
      {"runnable only in the last folder", "tool", third / "tool"},
      {"the earlier of two", "other", second / "other"},
      {"nowhere on the path", "missing", std::nullopt},
      {"empty name", "", std::nullopt},
      {"a host path is taken as it is", (third / "tool").string(), third / "tool"},
      {"a host path that cannot be run", (first / "tool").string(), std::nullopt},
      {"a relative path is taken against the current folder", "third/tool", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findHostProgram(c.program), c.found);
  }
}

TEST(ProgramSearch, WithoutAPathTheDefaultFoldersAreSearched) {
  const ScopedPath scoped(std::nullopt);
  // Relies on sh being in one of the default folders.
  const auto sh = findHostProgram("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(sh->filename(), "sh");
}

}  // namespace
}  // namespace tl::platform
