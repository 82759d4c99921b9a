// The install manager's platform setup program: its switches, the hidden start and the wait that follows its log.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "install/install_man.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/winpath.h"

namespace tl {
namespace {

// The leading decimal number of the log's first bytes; 0 when it has none.
long readLogNumber(const std::wstring& logPath, bool& opened) {
  std::FILE* log = platform::openFile(logPath, "r");
  opened = log != nullptr;
  if (log == nullptr) return 0;
  char text[13] = {};
  const size_t n = std::fread(text, 1, 12, log);
  std::fclose(log);
  text[n] = '\0';
  return std::strtol(text, nullptr, 10);
}

}  // namespace

std::wstring InstallMan::setupProgramArguments(const std::wstring& installFolder) const {
  const bool known = buildFlags.isProdBuild || buildFlags.isEduBuild || buildFlags.isUatBuild;
  return std::wstring(L"/S /NCRC /L=") + (known ? L"0" : L"1") + L" /D=" + installFolder;
}

bool InstallMan::runSetupProgram(const std::wstring& path, const std::wstring& arguments) {
  if (path.empty()) return false;
  const std::wstring logPath = platform::winpath::join(
      platform::temporaryFolder(), platform::winpath::replaceExtension(platform::winpath::fileName(path), L".log"));
  // A log left by an earlier run would report its end at once. One that cannot be deleted only costs progress.
  (void)platform::removeFile(logPath);

  auto program = platform::StartedProgram::start(path, arguments);
  if (!program) return false;
  for (;;) {
    // The program is waited for even when the run is cancelled: a half-done setup cannot be left behind.
    if (program->waitFor(std::chrono::milliseconds(1000))) break;
    bool opened = false;
    const long number = readLogNumber(logPath, opened);
    if (opened && number >= 0 && number <= 100) {
      if (ITaskCallback* callback = taskCallback.load()) {
        callback->OnInstallProgress(static_cast<uint32_t>(90.0 + static_cast<double>(number) * 0.05));
      }
    }
  }
  if (ITaskCallback* callback = taskCallback.load()) callback->OnInstallProgress(95);
  return true;
}

}  // namespace tl
