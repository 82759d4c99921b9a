/*
 * Exercises the emulated process layer against real programs: shell commands, small scripts
 * written at Windows paths inside the prefix, and the platform test helper run as a second
 * process. The HiddenChild tests are parameterised so that the pipe and pseudo-terminal flavours
 * face the same checks, each started through the function pointer in OutputKind. Output is drained
 * with readToEnd until read returns 0. A child killed by a signal reports 128 plus that signal.
 * Tests that need a dying parent start the helper in a role that prints a pid as its first line.
 */
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/emulated/helper_process_for_tests.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// value() throws std::bad_optional_access when the Windows path has no host form, so a test that
// uses an unmapped drive fails at once.
std::filesystem::path host(std::wstring_view windowsPath) { return toHostPath(windowsPath).value(); }

// A program file at a Windows path, with the given permission bits.
void writeProgram(std::wstring_view windowsPath, const std::string& text, mode_t mode) {
  // The permission bits are set explicitly, so a test can hand over a program without an exec bit,
  // such as 0644.
  test::writeFile(host(windowsPath), text);
  ::chmod(host(windowsPath).c_str(), mode);
}

// Everything the child writes, read until the end of its output, which must be a plain 0 (not an error).
std::string readToEnd(HiddenChild& child) {
  std::string out;
  char buffer[512];
  ptrdiff_t n;
  while ((n = child.read(buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  // The loop stops at the first result of 0 or less, and only 0 is the end of output; a negative
  // result is an error, shown with errno.
  EXPECT_EQ(n, 0) << "errno " << errno;
  return out;
}

// The pipe and the terminal flavour keep the same promises.
struct OutputKind {
  const char* name;
  // One signature fits both start and startWithTerminal, so each parameter can name its start
  // function directly.
  std::unique_ptr<HiddenChild> (*start)(std::wstring_view, std::wstring_view, std::span<const std::string>);
  const char* helperRole;  // platform_test_helper's role that starts this kind of child
};

class HiddenChildTest : public testing::TestWithParam<OutputKind> {
 protected:
  std::unique_ptr<HiddenChild> start(std::wstring_view commandLine, std::wstring_view workingFolder = L"",
                                     const std::vector<std::string>& extraEnvironment = {}) {
    return GetParam().start(commandLine, workingFolder, extraEnvironment);
  }
};

INSTANTIATE_TEST_SUITE_P(Output, HiddenChildTest,
                         testing::Values(OutputKind{"Pipe", &HiddenChild::start, "start-child"},
                                         OutputKind{"Terminal", &HiddenChild::startWithTerminal,
                                                    "start-terminal-child"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HiddenChildTest, StdoutAndStderrArriveTogether) {
  // The second wait returns the stored status without waiting again.
  auto child = start(L"sh -c \"echo to-out; echo to-err 1>&2; exit 3\"");
  ASSERT_NE(child, nullptr);
  const std::string output = readToEnd(*child);
  EXPECT_NE(output.find("to-out\n"), std::string::npos) << output;
  EXPECT_NE(output.find("to-err\n"), std::string::npos) << output;
  EXPECT_EQ(child->wait(), 3);
  EXPECT_EQ(child->wait(), 3);
}

TEST_P(HiddenChildTest, EnvironmentWorkingFolderAndNoStandardInput) {
  ASSERT_TRUE(std::filesystem::create_directories(host(L"C:\\work")));
  // cat reads standard input, which is /dev/null, so it ends at once; an inherited input would
  // block the child here.
  auto child = start(L"sh -c \"echo $TL_EXTRA; pwd; cat; echo end\"", L"C:\\work", {"TL_EXTRA=hello"});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(readToEnd(*child), "hello\n" + host(L"C:\\work").string() + "\nend\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST_P(HiddenChildTest, TerminateEndsIt) {
  auto child = start(L"sleep 600");
  ASSERT_NE(child, nullptr);
  child->terminate();
  // SIGKILL is signal 9, so wait gives 128 + 9 = 137.
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  EXPECT_EQ(readToEnd(*child), "");
}

TEST_P(HiddenChildTest, TerminateFromAnotherThreadEndsAPendingRead) {
  auto child = start(L"sh -c \"echo started; sleep 600\"");
  ASSERT_NE(child, nullptr);
  char buffer[64];
  // The first read shows the shell is running before the kill. After that, only the group kill
  // ends the sleep as well, which closes the last write end and turns the blocked read into an end
  // of output.
  ASSERT_GT(child->read(buffer, sizeof buffer), 0);
  std::thread killer([&] { child->terminate(); });
  EXPECT_EQ(readToEnd(*child), "");  // the read blocked on the sleeping child returns the end of output
  killer.join();
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
}

TEST_P(HiddenChildTest, ProgramsThatCannotStartGiveNothing) {
  // In turn: a program found nowhere, an empty command line, a missing working folder, and a
  // working folder on an unmapped drive.
  EXPECT_EQ(start(L"no-such-program-tessalune --x"), nullptr);
  EXPECT_EQ(start(L""), nullptr);
  EXPECT_EQ(start(L"sh -c true", L"C:\\no such folder"), nullptr);
  EXPECT_EQ(start(L"sh -c true", L"Q:\\"), nullptr);
}

TEST_P(HiddenChildTest, OurDescriptorsDoNotLeakIntoIt) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC, as a library might
  ASSERT_GE(leaky, 0);
  // Nor does a terminal's master end, which would keep the terminal open after the child ended.
  const std::wstring probe = L"sh -c \"test -e /proc/self/fd/" + std::to_wstring(leaky) +
                             L" && echo leaked || echo clean; ls -l /proc/self/fd | grep -c ptmx\"";
  // test -e fails for the leaked descriptor's number when close_range has marked it close-on-exec,
  // and grep -c counting 0 ptmx entries shows the terminal's master end was not inherited.
  auto child = start(probe);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(readToEnd(*child), "clean\n0\n");
  child->wait();
  ::close(leaky);
}

TEST_P(HiddenChildTest, IsKilledWhenTheInstallerIsKilled) {
  // The helper starts "sleep 600" as a hidden child and prints its pid; killing the helper must
  // take the child along through the death signal.
  test::HelperProcess installer({GetParam().helperRole, "sleep 600"});
  const std::string line = installer.readLine();
  ASSERT_FALSE(line.empty());
  const ProcessId child = std::stoi(line);
  // Signal 0 only checks that the pid exists.
  EXPECT_EQ(::kill(child, 0), 0);
  installer.kill();
  installer.wait();
  EXPECT_TRUE(test::waitUntilGone(child, 60));
  ::kill(child, SIGKILL);  // in case it survived, do not leave it behind
}

TEST(HiddenChild, OutlivesTheThreadThatStartedIt) {
  std::unique_ptr<HiddenChild> child;
  // The starting thread has ended before the checks; the child was forked by the Spawner's
  // long-lived thread, so its death signal stays armed.
  std::thread([&] { child = HiddenChild::start(L"sleep 600", L""); }).join();
  ASSERT_NE(child, nullptr);
  // The death signal is tied to the forking thread; a child of a finished worker must still be running.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(::kill(child->pid(), 0), 0);
  EXPECT_FALSE(test::waitUntilGone(child->pid(), 0));
}

TEST(HiddenChildOnTerminal, SeesARawWideControllingTerminal) {
  // test -t checks that both outputs are terminals, opening /dev/tty works only with a controlling
  // terminal, and stty reads the terminal through fd 1 redirected to its input.
  auto child = HiddenChild::startWithTerminal(
      L"sh -c \"test -t 1 && test -t 2 && echo terminal; (: < /dev/tty) 2>/dev/null && echo controlling; "
      L"stty size 0<&1; stty -a 0<&1\"",
      L"");
  ASSERT_NE(child, nullptr);
  // "50 200" is the 50 rows and 200 columns that openTerminal sets.
  const std::string output = readToEnd(*child);
  // Line feeds come through as written: no carriage returns added.
  EXPECT_TRUE(output.starts_with("terminal\ncontrolling\n50 200\n")) << output;
  // " -echo " in stty -a shows the raw mode set on the terminal.
  EXPECT_NE(output.find(" -echo "), std::string::npos) << output;
  EXPECT_EQ(child->wait(), 0);
}

TEST(HiddenChildOnTerminal, StdioOutputArrivesWhileTheChildRuns) {
  test::TempDir folder("gate");
  const std::filesystem::path gate = folder.path() / "gate";
  // The helper prints "first" without flushing and then waits for the gate file; on a terminal
  // stdio flushes at each line, so the line should arrive while the helper still waits.
  auto child = HiddenChild::startWithTerminal(
      L"\"" + fromUtf8(TL_PLATFORM_TEST_HELPER) + L"\" print-and-wait \"" + fromUtf8(gate.string()) + L"\"", L"");
  ASSERT_NE(child, nullptr);
  // Should the line be held back until exit, the gate opens after a long wait and the check below fails.
  std::atomic<bool> arrived{false};
  // If nothing has arrived after about 1200 × 100 ms = 120 s, the fallback opens the gate so the
  // test cannot hang.
  std::thread fallback([&] {
    for (int i = 0; i < 1200 && !arrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!arrived) test::writeFile(gate, "");
  });
  std::string output;
  char buffer[64];
  while (output.find('\n') == std::string::npos) {
    const ptrdiff_t n = child->read(buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  // A still missing gate proves the first line came before the helper was let go.
  const bool gateWasClosed = !std::filesystem::exists(gate);
  arrived = true;
  fallback.join();
  EXPECT_EQ(output, "first\n");
  EXPECT_TRUE(gateWasClosed) << "the first line arrived only once the child was let go";
  test::writeFile(gate, "");
  EXPECT_EQ(readToEnd(*child), "second\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST(RunAndWait, ExitCodeOfAProgramWithoutExecBit) {
  // Mode 0644 and no "#!" line: the program is first made runnable, execve then fails with
  // ENOEXEC, and /bin/sh runs the file; the stat below checks the exec bit that was added.
  writeProgram(L"C:\\setup\\setup.exe", "exit 7\n", 0644);  // no "#!": run by the shell
  EXPECT_EQ(runAndWait(L"C:\\setup\\setup.exe", L""), 7);
  struct stat info {};
  ASSERT_EQ(::stat(host(L"C:\\setup\\setup.exe").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);

  // Mode 0600 becomes 0700 before the start; "/S" starts with a slash, not a drive letter, so it
  // passes through as is.
  writeProgram(L"C:\\setup\\ok.sh", "#!/bin/sh\nexit 0\n", 0600);
  EXPECT_EQ(runAndWait(L"C:\\setup\\ok.sh", L"/S"), 0);
  // A missing program makes prepare fail, so runAndWait gives nothing rather than an exit code.
  EXPECT_EQ(runAndWait(L"C:\\setup\\missing.exe", L""), std::nullopt);
}

TEST(RunAndWait, DrivePathArgumentsReachTheProgramAsHostPaths) {
  test::TempDir games("games");
  ASSERT_TRUE(mapDrive(L'D', games.path()));
  writeProgram(L"C:\\bin\\args.sh", "#!/bin/sh\nout=\"$1\"; shift; printf '%s\\n' \"$@\" > \"$out\"\n", 0755);
  ASSERT_TRUE(std::filesystem::create_directories(host(L"C:\\out dir")));
  // The script takes $1 as its output file and writes the other words one per line, so each word's
  // translation can be read back.
  const auto code = runAndWait(
      L"C:\\bin\\args.sh",
      L"\"C:\\out dir\\args.txt\" plain \"two words\" --dir=C:\\games D:\\Games\\ d:/x relative\\path \\\\server\\s");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(test::readFile(host(L"C:\\out dir\\args.txt")),
            "plain\ntwo words\n--dir=" + host(L"C:\\games").string() + "\n" + (games.path() / "Games").string() +
                "/\n" + (games.path() / "x").string() + "\nrelative\\path\n\\\\server\\s\n");
}

TEST(RunAndWait, ProgramIsLookedUpInTheWorkingFolder) {
  writeProgram(L"C:\\tools\\tool.exe", "#!/bin/sh\nexit 5\n", 0755);
  // A bare name is found in the working folder; with no working folder the search goes to the
  // current folder and PATH instead.
  EXPECT_EQ(runAndWait(L"tool.exe", L"", L"C:\\tools"), 5);
  EXPECT_EQ(runAndWait(L"tool.exe", L"", L""), std::nullopt);
}

TEST(StartedProgram, CanBeWaitedForInSteps) {
  writeProgram(L"C:\\setup\\gate.sh", "#!/bin/sh\nwhile [ ! -e \"$1\" ]; do sleep 0.05; done\nexit 4\n", 0755);
  auto program = StartedProgram::start(L"C:\\setup\\gate.sh", L"C:\\setup\\open");
  ASSERT_NE(program, nullptr);
  // A 50 ms wait ends with nothing while the script is still waiting for its gate.
  EXPECT_EQ(program->waitFor(std::chrono::milliseconds(50)), std::nullopt);  // still waiting for the gate
  test::writeFile(host(L"C:\\setup\\open"), "");
  std::optional<int> code;
  // Polls for up to 120 one-second waits; the later wait() returns the stored code without waiting
  // again.
  for (int i = 0; i < 120 && !code; ++i) code = program->waitFor(std::chrono::seconds(1));
  EXPECT_EQ(code, 4);
  EXPECT_EQ(program->wait(), 4);
  EXPECT_EQ(StartedProgram::start(L"C:\\setup\\missing.exe", L""), nullptr);
}

TEST(LaunchDetached, ProgramOutlivesItsLauncher) {
  // "sleep" is found on PATH, and the first word of the command line is dropped as argument 0, so
  // the program gets only "600"; the helper prints the pid and exits at once.
  test::HelperProcess launcher({"launch-detached", "sleep", "sleep 600"});
  const std::string line = launcher.readLine();
  EXPECT_EQ(launcher.wait(), 0);
  ASSERT_FALSE(line.empty());
  const ProcessId pid = std::stoi(line);
  EXPECT_EQ(::kill(pid, 0), 0);
  // The program must still be running after the launcher has exited.
  EXPECT_FALSE(test::waitUntilGone(pid, 1));
  ::kill(pid, SIGKILL);
}

TEST(LaunchDetached, ReturnsThePidOfTheProgramAndNothingForAMissingOne) {
  test::TempDir out("detached");
  // $$ is the script's own pid, so the file shows that launchDetached returns the grandchild's pid
  // and not the pid of the intermediate process that exits.
  writeProgram(L"C:\\Tessalune\\Launcher.exe", "#!/bin/sh\necho $$ \"$1\" > \"$2\"\n", 0644);
  const std::wstring target = toWindowsPath(out.path() / "pid.txt");
  const auto pid = launchDetached(L"C:\\Tessalune\\Launcher.exe",
                                  L"\"C:\\Tessalune\\Launcher.exe\" --customgame=42 " + target);
  ASSERT_TRUE(pid.has_value());
  // Nothing waits for a detached program, so the test polls up to 600 × 100 ms for a complete
  // line.
  for (int i = 0; i < 600 && test::readFile(out.path() / "pid.txt").find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(test::readFile(out.path() / "pid.txt"), std::to_string(*pid) + " --customgame=42\n");
  EXPECT_EQ(launchDetached(L"C:\\Tessalune\\missing.exe", L""), std::nullopt);
}

TEST(TranslateArgument, DrivePathsOnly) {
  struct Case {
    const wchar_t* argument;
    std::string translated;
  };
  const Case cases[] = {
      {L"Z:\\etc\\hosts", "/etc/hosts"},
      {L"Z:/etc/", "/etc/"},
      {L"--file=Z:\\tmp\\x", "--file=/tmp/x"},
      {L"-x", "-x"},
      {L"C:", "C:"},
      {L"Q:\\unmapped", "Q:\\unmapped"},
      {L"http://host/x", "http://host/x"},
      {L"安装", "\xE5\xAE\x89\xE8\xA3\x85"},
  };
  for (const auto& c : cases) EXPECT_EQ(translateArgument(c.argument), c.translated) << c.argument;
}

}  // namespace
}  // namespace tl::platform
