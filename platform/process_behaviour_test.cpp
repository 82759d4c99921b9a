// Child processes through the platform interface, the same on every backend: a program of ours beside the test.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "platform/test_program_path.h"
#include "platform/winpath.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// Drives the test program through HiddenChild, StartedProgram, runAndWait and launchDetached,
// checking output, arguments, environment, working folder, exit codes, failure to start and
// termination. Each case builds a command line from the program beside the test, a role and its
// words with joinCommandLine, so the quoting rules are exercised on the way in. Output is
// collected until the child closes its pipe, and processes nobody waits for are checked by pid
// with processRunning and waitForProcessEnd.
std::wstring program() { return test::programBesideThisOne(TL_PROCESS_TEST_PROGRAM); }

// The program comes first, so the role (such as "print") is the child's first argument.
std::wstring commandLine(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> words{program()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return joinCommandLine(words);
}

// Stops on 0 (output closed) and -1 (error) alike, so an error shows as a shorter output.
std::string readAll(HiddenChild& child) {
  std::string out;
  char buffer[256];
  for (ptrdiff_t n; (n = child.read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(HiddenChildBehaviour, OutputOfBothStreamsAndTheExitCode) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::string output;
    int exitCode;
  };
  // The child flushes stdout before writing stderr, so on the shared pipe "out" comes before
  // "err"; the cases add empty output, UTF-8 text with embedded quotes, trailing backslashes and
  // the exit code 255.
  const Case cases[] = {
      {{L"print", L"out", L"err", L"0"}, "outerr", 0},
      {{L"print", L"", L"", L"3"}, "", 3},
      {{L"print", L"安装 \"quoted\"", L"", L"0"}, "\xE5\xAE\x89\xE8\xA3\x85 \"quoted\"", 0},
      {{L"print", L"a\\\\b\\", L" c ", L"255"}, "a\\\\b\\ c ", 255},
  };
  for (const Case& c : cases) {
    auto child = HiddenChild::start(commandLine(c.arguments), L"");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(readAll(*child), c.output) << toUtf8(commandLine(c.arguments));
    EXPECT_EQ(child->wait(), c.exitCode);
  }
}

TEST(HiddenChildBehaviour, ArgumentsArriveAsTheyWereGiven) {
  // Each word strains the shell's quoting: a space, embedded quotes, a trailing backslash, an
  // empty word, a lone tab, a backslash before a quote; each must arrive as one argument,
  // unchanged, and an empty one shows as a bare "|".
  const std::vector<std::wstring> words{L"安装", L"a b", L"say \"hi\"", L"back\\slash\\", L"", L"\t", L"x\\\"y"};
  std::vector<std::wstring> arguments{L"args"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  auto child = HiddenChild::start(commandLine(arguments), L"");
  ASSERT_NE(child, nullptr);
  std::wstring expected;
  for (const auto& word : words) expected += word + L"|";
  EXPECT_EQ(fromUtf8(readAll(*child)), expected) << toUtf8(commandLine(arguments));
  EXPECT_EQ(child->wait(), 0);
}

TEST(HiddenChildBehaviour, EnvironmentAndWorkingFolder) {
  // The value holds UTF-8 and a space; the child prints it with no newline, so the output is the
  // value exactly.
  const std::string extra[] = {"TESSALUNE_TEST_VALUE=值 1"};
  auto child = HiddenChild::start(commandLine({L"env", L"TESSALUNE_TEST_VALUE"}), L"", extra);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(readAll(*child), "\xE5\x80\xBC 1");
  EXPECT_EQ(child->wait(), 0);

  test::TempDir folder("working");
  const std::wstring windowsFolder = toWindowsPath(folder.path());
  child = HiddenChild::start(commandLine({L"folder"}), windowsFolder);
  ASSERT_NE(child, nullptr);
  // The child reports its current folder, which must come back in the same Windows form that was
  // passed in.
  EXPECT_EQ(fromUtf8(readAll(*child)), windowsFolder);
  child->wait();
}

TEST(HiddenChildBehaviour, ProgramsThatCannotStartGiveNothing) {
  test::TempDir folder("missing");
  const std::wstring missingProgram = toWindowsPath(folder.path()) + L"\\nothing-here.exe";
  // A missing program, an empty command line and a missing working folder each give null rather
  // than a child.
  EXPECT_EQ(HiddenChild::start(missingProgram + L" x", L""), nullptr);
  EXPECT_EQ(HiddenChild::start(L"", L""), nullptr);
  EXPECT_EQ(HiddenChild::start(commandLine({L"forever"}), toWindowsPath(folder.path()) + L"\\no-such-folder"), nullptr);
}

TEST(HiddenChildBehaviour, TerminateEndsAChildThatWouldRunForeverAndItsPendingRead) {
  auto child = HiddenChild::start(commandLine({L"forever"}), L"");
  ASSERT_NE(child, nullptr);
  const ProcessId pid = child->pid();
  EXPECT_TRUE(processRunning(pid));
  // The reader blocks in read() on another thread while terminate() runs, as the header allows;
  // the read must then end with no output instead of hanging.
  std::thread reader([&] { EXPECT_EQ(readAll(*child), ""); });
  child->terminate();
  reader.join();
  EXPECT_NE(child->wait(), 0);
  EXPECT_TRUE(waitForProcessEnd(pid, std::chrono::seconds(60)));
}

TEST(HiddenChildBehaviour, IsKilledWhenItsStarterIsKilled) {
  // The starter runs a forever grandchild as its own hidden child and prints its pid on the first
  // line; killing the starter must end the grandchild too.
  auto starter = HiddenChild::start(commandLine({L"start-child", program(), L"forever"}), L"");
  ASSERT_NE(starter, nullptr);
  std::string line;
  char c;
  while (starter->read(&c, 1) == 1 && c != '\n') line.push_back(c);
  ASSERT_FALSE(line.empty());
  const ProcessId grandchild = static_cast<ProcessId>(std::stoul(line));
  EXPECT_TRUE(processRunning(grandchild));
  starter->terminate();
  starter->wait();
  // Generous: only a child that is never killed fails here.
  EXPECT_TRUE(waitForProcessEnd(grandchild, std::chrono::seconds(60)));
}

TEST(StartedProgramBehaviour, WaitedForInStepsThenItsExitCode) {
  test::TempDir folder("gate");
  const std::wstring gate = toWindowsPath(folder.path()) + L"\\open";
  // StartedProgram takes the program separately, so only the arguments are joined here.
  auto started = StartedProgram::start(program(), joinArguments({L"wait-for", gate}));
  ASSERT_NE(started, nullptr);
  // The gate file does not exist yet, so after 50 milliseconds the program is still polling and
  // waitFor must give empty.
  EXPECT_EQ(started->waitFor(std::chrono::milliseconds(50)), std::nullopt) << "still waiting for the gate";
  EXPECT_TRUE(processRunning(started->pid()));
  std::FILE* file = openFile(gate, "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(started->wait(), 0);

  // The parameters split into role, out, err and code, so exit code 7 comes back; a missing
  // program gives empty.
  EXPECT_EQ(runAndWait(program(), L"print x y 7"), 7);
  EXPECT_EQ(runAndWait(toWindowsPath(folder.path()) + L"\\nothing-here.exe", L""), std::nullopt);
}

TEST(LaunchDetachedBehaviour, RunsUntilItEndsAndNothingForAMissingProgram) {
  test::TempDir folder("gate");
  const std::wstring gate = toWindowsPath(folder.path()) + L"\\open";
  // Unlike StartedProgram, launchDetached takes the whole command line, the program's name
  // included.
  const auto pid = launchDetached(program(), commandLine({L"wait-for", gate}));
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(processRunning(*pid));
  std::FILE* file = openFile(gate, "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // Nobody waits for a detached program, so its end is seen only by polling its pid.
  EXPECT_TRUE(waitForProcessEnd(*pid, std::chrono::seconds(60)));
  EXPECT_FALSE(processRunning(*pid));
  EXPECT_EQ(launchDetached(toWindowsPath(folder.path()) + L"\\nothing-here.exe", L"x"), std::nullopt);
}

}  // namespace
}  // namespace tl::platform
