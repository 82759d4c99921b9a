// The platform setup program: its switches, the hidden start and the progress read from its log.
#include <gtest/gtest.h>

#include <cstdlib>

#include "install/install_man.h"
#include "install/install_progress_recorder.h"
#include "platform/drives.h"
#include "platform/system_info.h"
#include "tests/support/temp_dir.h"

namespace tl {
namespace {

namespace fs = std::filesystem;

using Progress = test::InstallProgressRecorder;

TEST(SetupProgram, ArgumentsFollowTheBuildAndKeepTheFolderUnquoted) {
  InstallMan manager(EnvironmentTable{});
  manager.buildFlags = {true, false, false};
  EXPECT_EQ(manager.setupProgramArguments(L"D:\\Games\\Tessa lune"), L"/S /NCRC /L=0 /D=D:\\Games\\Tessa lune");
  manager.buildFlags = {false, false, true};
  EXPECT_EQ(manager.setupProgramArguments(L"D:\\G"), L"/S /NCRC /L=0 /D=D:\\G");
  manager.buildFlags = {};
  EXPECT_EQ(manager.setupProgramArguments(L"D:\\G"), L"/S /NCRC /L=1 /D=D:\\G");
}

TEST(SetupProgram, LogValuesBecomeProgressBetween90And95) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in setup programs here are shell scripts, which Windows cannot wait for; the Linux "
                  "build runs these cases";
#endif
  struct Case {
    const char* log;  // what the program writes to its log at once; null: nothing
    const char* runs;  // seconds it runs
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"57", "2.5", {92, 95}},
      {"100", "2.5", {95}},
      {"101", "2.5", {95}},
      {"-1", "2.5", {95}},
      {"x", "2.5", {90, 95}},
      {nullptr, "1.5", {95}},  // the stale log's 33 would have given 91
      {nullptr, "0", {95}},
  };
  test::TempDir dir("setup");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log != nullptr ? c.log : "(no log)");
    InstallMan manager(EnvironmentTable{});
    Progress progress;
    manager.setTaskCallback(&progress);
    const fs::path program = dir / "S.exe";
    // A stale log of an earlier run would report at once; it must be gone before the program starts.
    const fs::path log = *platform::toHostPath(platform::temporaryFolder()) / "S.log";
    test::writeFile(log, "33");
    std::string body;
    if (c.log != nullptr) body = "printf '%s' '" + std::string(c.log) + "' > \"$TMPDIR/S.log\"\n";
    body += "sleep " + std::string(c.runs) + "\n";
    test::writeFile(program, "#!/bin/sh\n" + body);
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(manager.runSetupProgram(platform::toWindowsPath(program), L"/S"));
    // While the program runs the log is read about every second; only the values it held count.
    std::vector<uint32_t> distinct;
    for (uint32_t r : progress.reports) {
      if (distinct.empty() || distinct.back() != r) distinct.push_back(r);
    }
    EXPECT_EQ(distinct, c.expected);
  }
}

TEST(SetupProgram, AProgramThatCannotStartIsReported) {
  InstallMan manager(EnvironmentTable{});
  Progress progress;
  manager.setTaskCallback(&progress);
  EXPECT_FALSE(manager.runSetupProgram(L"", L"/S"));
  EXPECT_FALSE(manager.runSetupProgram(L"C:\\missing\\Setup.exe", L"/S"));
  EXPECT_TRUE(progress.reports.empty());
}

}  // namespace
}  // namespace tl
