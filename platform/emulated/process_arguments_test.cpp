// The process's own arguments as the emulated machine names them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/prefix.h"

namespace tl::platform {
namespace {

using Words = std::vector<std::wstring>;

// An executable inside the prefix's drive_c is named by a C: path, and one elsewhere on the host
// by a Z: path.
TEST(CommandLine, ProcessArgumentsNameTheExecutableByItsWindowsPath) {
  const std::string executable = (prefixRoot() / "drive_c" / "dir" / "setup.exe").string();
  const char* argv[] = {executable.c_str(), "test", "\xE5\xAE\x89\xE8\xA3\x85"};
  setProcessArguments(3, argv);
  // Only argument 0 is rewritten; the other arguments are only converted to wide text.
  EXPECT_EQ(processArguments(), (Words{L"C:\\dir\\setup.exe", L"test", L"安装"}));
  EXPECT_EQ(processCommandLine(), L"C:\\dir\\setup.exe test 安装");

  const char* hostArgv[] = {"/opt/tessalune dir/setup"};
  setProcessArguments(1, hostArgv);
  EXPECT_EQ(processArguments(), Words{L"Z:\\opt\\tessalune dir\\setup"});
  // The joined command line quotes argument 0 because it contains a space, while the stored word
  // keeps no quotes.
  EXPECT_EQ(processCommandLine(), L"\"Z:\\opt\\tessalune dir\\setup\"");
}

}  // namespace
}  // namespace tl::platform
