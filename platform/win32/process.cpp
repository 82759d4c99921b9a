#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/win32/support.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

bool isFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasExtension(std::wstring_view name) { return !winpath::extension(name).empty(); }

// As given (against the current folder), then in the working folder, then where the system looks (the
// executable's folder, the system folders, PATH). A name without extension also finds "name.exe".
std::optional<std::wstring> findProgram(std::wstring_view program, std::wstring_view workingFolder) {
  if (program.empty()) return std::nullopt;
  std::vector<std::wstring> names{std::wstring(program)};
  if (!hasExtension(program)) names.push_back(std::wstring(program) + L".exe");
  const bool qualified = program.find_first_of(L"\\/:") != std::wstring_view::npos;
  for (const auto& name : names) {
    if (isFile(name)) return toWindowsPath(name);
    if (!workingFolder.empty() && !winpath::isAbsolute(name)) {
      const std::wstring inFolder = winpath::join(workingFolder, name);
      if (isFile(inFolder)) return toWindowsPath(inFolder);
    }
  }
  if (qualified) return std::nullopt;
  const std::wstring name(program);
  std::vector<wchar_t> found(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < found.size()) return std::wstring(found.data(), length);
    found.resize(length);
  }
}

std::wstring nameOf(std::wstring_view entry) { return std::wstring(entry.substr(0, entry.find(L'=', 1))); }

bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
         });
}

// This process's environment with the extra "NAME=value" entries (UTF-8) in place of any of the same name, as a
// block for CreateProcessW.
std::wstring environmentBlock(std::span<const std::string> extra) {
  std::vector<std::wstring> entries;
  if (LPWCH strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(strings);
  }
  for (const std::string& addition : extra) {
    const std::wstring wide = fromUtf8(addition);
    const std::wstring name = nameOf(wide);
    std::erase_if(entries, [&](const std::wstring& entry) { return sameName(nameOf(entry), name); });
    entries.push_back(wide);
  }
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Nothing when the folder is given but is no folder; empty keeps ours.
std::optional<std::wstring> checkedWorkingFolder(std::wstring_view workingFolder) {
  if (workingFolder.empty()) return std::wstring();
  if (!isDirectory(workingFolder)) return std::nullopt;
  return std::wstring(workingFolder);
}

const wchar_t* orNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

std::string translateArgument(std::wstring_view argument) { return toUtf8(argument); }

std::unique_ptr<HiddenChild> HiddenChild::start(std::wstring_view commandLine, std::wstring_view workingFolder,
                                                std::span<const std::string> extraEnvironment) {
  return startChild(commandLine, workingFolder, extraEnvironment, false);
}

std::unique_ptr<HiddenChild> HiddenChild::startWithTerminal(std::wstring_view, std::wstring_view,
                                                            std::span<const std::string>) {
  return nullptr;  // a hidden child has no console to draw on
}

std::unique_ptr<HiddenChild> HiddenChild::startChild(std::wstring_view commandLine, std::wstring_view workingFolder,
                                                     std::span<const std::string> extraEnvironment, bool) {
  const std::vector<std::wstring> words = splitCommandLine(commandLine);
  if (words.empty()) return nullptr;
  const auto folder = checkedWorkingFolder(workingFolder);
  if (!folder) return nullptr;
  const auto program = findProgram(words.front(), folder->empty() ? currentFolder() : *folder);
  if (!program) return nullptr;
  std::wstring environment = environmentBlock(extraEnvironment);
  std::wstring line(commandLine);

  win32::Handle job = win32::killOnCloseJob();
  if (!job) return nullptr;
  win32::Handle readEnd;
  PROCESS_INFORMATION started {};
  {
    std::lock_guard lock(win32::inheritanceLock());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!::CreatePipe(&reading, &writing, &inheritable, 0)) return nullptr;
    readEnd.reset(reading);
    win32::Handle writeEnd(writing);
    ::SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    win32::Handle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    // Suspended until it is in the job, so nothing it starts can escape the job.
    if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
                          orNull(*folder), &startup, &started)) {
      return nullptr;
    }
    // Our copy of the write end goes here, or the end of the child's output would never be seen.
  }
  win32::Handle process(started.hProcess);
  win32::Handle thread(started.hThread);
  // Where the child cannot join the job (a system without nested jobs) it still runs; terminate() and our
  // destructor end it, only an abrupt end of ours leaves it behind.
  static_cast<void>(::AssignProcessToJobObject(job.get(), process.get()));
  ::ResumeThread(thread.get());
  auto child = std::unique_ptr<HiddenChild>(new HiddenChild(started.dwProcessId, readEnd.release(), false));
  child->process_ = process.release();
  child->job_ = job.release();
  return child;
}

HiddenChild::~HiddenChild() {
  if (!reaped_) {
    terminate();
    wait();
  }
  ::CloseHandle(fd_);
  ::CloseHandle(process_);
  ::CloseHandle(job_);  // ends whatever the child started and left running
}

ptrdiff_t HiddenChild::read(char* buffer, size_t size) {
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(fd_, buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got, nullptr)) {
      // The write end closed: every process holding it has ended.
      return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (got > 0 || size == 0) return static_cast<ptrdiff_t>(got);
  }
}

void HiddenChild::terminate() {
  if (reaped_) return;
  ::TerminateJobObject(job_, 1);  // the child and whatever it started
  ::TerminateProcess(process_, 1);
}

int HiddenChild::wait() {
  if (!reaped_) {
    DWORD code = 0;
    const bool ended = ::WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process_, &code);
    status_ = ended ? static_cast<int>(code) : -1;
    reaped_ = true;
  }
  return status_;
}

std::unique_ptr<StartedProgram> StartedProgram::start(std::wstring_view program, std::wstring_view parameters,
                                                      std::wstring_view workingFolder) {
  const auto folder = checkedWorkingFolder(workingFolder);
  if (!folder || program.empty()) return nullptr;
  const std::wstring file(program);
  const std::wstring arguments(parameters);
  // Some shell verbs need COM on the calling thread.
  static_cast<void>(win32::comReady());
  SHELLEXECUTEINFOW execute {};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpFile = file.c_str();
  execute.lpParameters = orNull(arguments);
  execute.lpDirectory = orNull(*folder);
  execute.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&execute) || execute.hProcess == nullptr) return nullptr;
  auto started = std::unique_ptr<StartedProgram>(new StartedProgram(::GetProcessId(execute.hProcess)));
  started->process_ = execute.hProcess;
  return started;
}

StartedProgram::~StartedProgram() { ::CloseHandle(process_); }

std::optional<int> StartedProgram::waitFor(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  const auto limit = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  const DWORD result = ::WaitForSingleObject(process_, static_cast<DWORD>(limit));
  if (result == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  exitCode_ = result == WAIT_OBJECT_0 && ::GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  return exitCode_;
}

int StartedProgram::wait() {
  while (!waitFor(std::chrono::hours(24))) {
  }
  return *exitCode_;
}

std::optional<int> runAndWait(std::wstring_view program, std::wstring_view parameters,
                              std::wstring_view workingFolder) {
  auto started = StartedProgram::start(program, parameters, workingFolder);
  if (!started) return std::nullopt;
  return started->wait();
}

std::optional<ProcessId> launchDetached(std::wstring_view program, std::wstring_view commandLine,
                                        std::wstring_view workingFolder) {
  const auto folder = checkedWorkingFolder(workingFolder);
  if (!folder) return std::nullopt;
  const auto found = findProgram(program, folder->empty() ? currentFolder() : *folder);
  if (!found) return std::nullopt;
  std::wstring line(commandLine);
  STARTUPINFOW startup {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started {};
  // Out of any job we run in (a test runner's, a terminal's), when that job allows it: the program outlives us.
  for (const DWORD flags : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), static_cast<DWORD>(0)}) {
    if (::CreateProcessW(found->c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, orNull(*folder),
                         &startup, &started)) {
      ::CloseHandle(started.hThread);
      ::CloseHandle(started.hProcess);
      return started.dwProcessId;
    }
  }
  return std::nullopt;
}

}  // namespace tl::platform
