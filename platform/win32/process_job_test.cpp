// What only Windows can show: a hidden child dies with the process that started it, because its job is closed
// when that process ends, however it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "platform/test_program_path.h"

namespace tl::platform {
namespace {

TEST(HiddenChildOnWindows, DiesWhenItsStarterAloneIsKilled) {
  const std::wstring program = test::programBesideThisOne(TL_PROCESS_TEST_PROGRAM);
  auto starter = HiddenChild::start(joinCommandLine({program, L"start-child", program, L"forever"}), L"");
  ASSERT_NE(starter, nullptr);
  std::string line;
  char c;
  while (starter->read(&c, 1) == 1 && c != '\n') line.push_back(c);
  ASSERT_FALSE(line.empty());
  const ProcessId grandchild = static_cast<ProcessId>(std::stoul(line));
  ASSERT_TRUE(processRunning(grandchild));

  // Only the starter: its own job is then closed by the system, not by us.
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, starter->pid());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(::TerminateProcess(process, 9));
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  // Generous: only a child that is never killed fails here.
  EXPECT_TRUE(waitForProcessEnd(grandchild, std::chrono::seconds(60)));
  EXPECT_EQ(starter->wait(), 9);
}

TEST(StartedProgramOnWindows, ShellStartsByFileNameAndReportsMissingOnes) {
  const std::wstring program = test::programBesideThisOne(TL_PROCESS_TEST_PROGRAM);
  EXPECT_EQ(runAndWait(program, L"print \"a b\" \"\" 5"), 5);
  EXPECT_EQ(runAndWait(L"Z:\\nowhere\\setup.exe", L"/S"), std::nullopt);
}

}  // namespace
}  // namespace tl::platform
