/*
 * Windows side of ChildProcess, matching the Linux results. spawn builds a quoted command line and
 * a UTF-16 environment block, lets the child inherit only its three standard handles, starts it
 * suspended under spawnMutex, puts it in a kill-on-close job and then resumes it. SIGSTOP and
 * SIGCONT suspend or resume every thread of the process; any other signal ends the job and the
 * process with exit code 128 + signal, so wait reports what Linux would. readLine polls the pipe
 * and strips carriage returns. runCommand and toolPath reach the Linux side under Wine, where a
 * shell script leaves its output and exit status in files that are polled.
 */
#include "tests/support/child_process.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/temp_dir.h"

namespace tl::test {
namespace {

// Two passes: the first measures the UTF-16 length and the second fills the string. Empty text
// returns early, since a zero-length conversion fails.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote; elsewhere they stay
    // as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out += c;
    backslashes = 0;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Tests name our programs as on Linux, without ".exe" and maybe with forward slashes.
std::wstring programPath(const std::string& name) {
  // Made absolute against the current folder, with slashes turned into backslashes; ".exe" is
  // added only when the name has no extension.
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(widen(name)));
  path.make_preferred();
  if (!path.has_extension()) path += L".exe";
  return path.wstring();
}

// Our environment with the extra "NAME=value" entries replacing any of the same name.
std::vector<wchar_t> environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings that ends with an empty one.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& e : extra) {
    const std::wstring wide = widen(e);
    // The name keeps its "=", so "PATH=" does not match a "PATHEXT=" entry; the comparison ignores
    // case, as Windows names do.
    const std::wstring name = wide.substr(0, wide.find(L'=') + 1);
    std::erase_if(entries, [&](const std::wstring& have) {
      return have.size() >= name.size() && CompareStringOrdinal(have.data(), static_cast<int>(name.size()),
                                                                name.data(), static_cast<int>(name.size()),
                                                                TRUE) == CSTR_EQUAL;
    });
    entries.push_back(wide);
  }
  std::vector<wchar_t> out;
  // Each entry is copied with its terminating null, and one more null closes the block.
  for (const std::wstring& entry : entries) out.insert(out.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
  out.push_back(L'\0');
  return out;
}

// An inheritable duplicate leaves the original handle as it was; nullptr when there is no handle
// or the copy fails.
HANDLE inheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

HANDLE openNul(DWORD access) {
  // Inheritable, so the child can use NUL as stdin or as an output.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Children started at the same time must not inherit each other's pipe ends (a pipe would then never end).
std::mutex spawnMutex;

// Ends everything in it when its last handle closes. What the child starts detached (breaking away, as a launched
// program does) may leave it.
HANDLE killOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // BREAKAWAY_OK lets a process started with CREATE_BREAKAWAY_FROM_JOB leave the job, so it is not
  // ended with the job.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment, const std::filesystem::path& outputFile) {
  spawn(arguments, extraEnvironment, outputFile, false);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, ReadOutput) {
  spawn(arguments, {}, {}, true);
}

void ChildProcess::spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                         const std::filesystem::path& outputFile, bool readOutput) {
  if (arguments.empty()) return;
  std::wstring commandLine = quoted(programPath(arguments[0]));
  for (size_t i = 1; i < arguments.size(); ++i) commandLine += L" " + quoted(widen(arguments[i]));
  std::vector<wchar_t> environment = environmentBlock(extraEnvironment);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // stdin is always NUL, so the child never reads the test's console.
  HANDLE input = openNul(GENERIC_READ);
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  HANDLE readEnd = nullptr;
  if (readOutput) {
    // The write end is inheritable and the read end is not; a child holding the read end would
    // keep the pipe from ever ending.
    if (!CreatePipe(&readEnd, &output, &inherit, 0)) output = nullptr;
    if (readEnd != nullptr) SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // With ReadOutput, stderr stays the test's own, or NUL when the test has none.
    error = inheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    if (error == nullptr) error = openNul(GENERIC_WRITE);
  } else {
    const std::wstring target = outputFile.empty() ? L"NUL" : outputFile.wstring();
    // An empty outputFile opens the existing NUL device; otherwise the file is created or
    // truncated. stderr later shares this handle.
    output = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &inherit, outputFile.empty() ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (output == INVALID_HANDLE_VALUE) output = nullptr;
  }

  // The handle list limits inheritance to exactly these handles, although inheritance is switched
  // on for CreateProcessW.
  std::vector<HANDLE> handles;
  for (HANDLE h : {input, output, error}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) handles.push_back(h);
  }
  SIZE_T size = 0;
  // The first call only reports the size the list needs; the second builds it in that memory.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributeMemory(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
  const bool haveList = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                  handles.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = readOutput ? error : output;
  if (haveList) startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  BOOL created = FALSE;
  // Without an output handle nothing is started and created stays FALSE.
  if (output != nullptr) {
    std::lock_guard lock(spawnMutex);
    // Suspended until it is in its job, so nothing it starts escapes the job.
    created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                                 (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0),
                             environment.data(), nullptr, &startup.StartupInfo, &info);
  }
  if (haveList) DeleteProcThreadAttributeList(attributes);
  // Our copies of the child's ends must close, or the pipe would still have a writer after the
  // child ends and readAll would never return.
  for (HANDLE h : handles) CloseHandle(h);  // the child holds its own copies now
  if (!created) {
    if (readEnd != nullptr) CloseHandle(readEnd);
    return;
  }
  job_ = killOnCloseJob();
  // When the child cannot join, it runs without a job, and a kill then ends only the child itself.
  if (job_ != nullptr && !AssignProcessToJobObject(job_, info.hProcess)) {
    CloseHandle(job_);  // it still runs, as a plain child
    job_ = nullptr;
  }
  // Resumed only after joining the job, so anything it starts is in the job too.
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  // The process id stands in for a pid, so started() and pid() work as on Linux.
  pid_ = static_cast<pid_t>(info.dwProcessId);
  if (readOutput) outputPipe_ = readEnd;
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr && !reaped_) {
    signal(SIGKILL);
    wait();
  }
  if (process_ != nullptr) CloseHandle(process_);
  if (outputPipe_ != nullptr) CloseHandle(outputPipe_);
  if (job_ != nullptr) CloseHandle(job_);  // ends what it started and left running
}

void ChildProcess::signal(int signal) const {
  if (process_ == nullptr || reaped_) return;
  if (signal != SIGSTOP && signal != SIGCONT) {
    // Ends every process in the job with 128 + signal, e.g. 137 for SIGKILL, which wait then
    // reports.
    if (job_ != nullptr) TerminateJobObject(job_, static_cast<UINT>(128 + signal));  // the child and its own
    TerminateProcess(process_, static_cast<UINT>(128 + signal));
    return;
  }
  // The snapshot lists threads of all processes; only those owned by the child are suspended or
  // resumed.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != static_cast<DWORD>(pid_)) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      // Suspensions are counted by Windows, so each SIGSTOP needs one SIGCONT.
      if (signal == SIGSTOP) SuspendThread(thread);
      else ResumeThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

int ChildProcess::wait() {
  if (process_ == nullptr || reaped_) return status_;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  reaped_ = true;
  return status_;
}

bool ChildProcess::ended() {
  if (process_ == nullptr || reaped_) return true;
  // A zero timeout only checks; a process that has ended is reaped through wait.
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  wait();
  return true;
}

std::string ChildProcess::readLine() {
  // A bound on a test whose helper hangs, not a speed expectation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (const size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      // Carriage returns of CRLF endings are removed, so lines compare equal to Linux output.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (outputPipe_ == nullptr || std::chrono::steady_clock::now() > deadline) return {};
    DWORD available = 0;
    // Peeking fails once the child's end is closed and the data is drained: the remaining partial
    // line comes back as the end.
    if (!PeekNamedPipe(outputPipe_, nullptr, 0, nullptr, &available, nullptr)) {
      std::string rest = std::move(pending_);
      pending_.clear();
      return rest;
    }
    if (available == 0) {
      // Sleeping instead of a blocking read leaves the deadline checked every 10 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    char buffer[256];
    DWORD n = 0;
    // Reached only with data waiting, so ReadFile does not block here.
    if (!ReadFile(outputPipe_, buffer, sizeof buffer, &n, nullptr) || n == 0) continue;
    pending_.append(buffer, n);
  }
}

std::string ChildProcess::readAll() {
  std::string all = std::move(pending_);
  pending_.clear();
  char buffer[256];
  DWORD n = 0;
  // Blocking reads until the child's end closes, with no deadline.
  while (outputPipe_ != nullptr && ReadFile(outputPipe_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    all.append(buffer, n);
  }
  return all;
}

// Under Wine, CreateProcessW runs a Linux program but gives no handle to wait on; the shell leaves its exit code
// in a file, renamed into place once complete.
CommandResult runCommand(const std::string& shellCommand) {
  CommandResult result;
  TempDir folder("sh");
  const std::string out = toolPath(folder / "out");
  const std::string status = toolPath(folder / "status");
  // toolPath is empty outside Wine, so nothing runs and the status stays -1.
  if (out.empty()) return result;
  // The braces send all of the command's stdout to one file; the exit status goes to a temporary
  // file, and the rename makes the status file appear only once it is complete.
  writeFile(folder / "command.sh", "{ " + shellCommand + "\n} >" + shellQuoted(out) + "\necho $? >" +
                                       shellQuoted(status + ".tmp") + " && mv " + shellQuoted(status + ".tmp") +
                                       " " + shellQuoted(status) + "\n");
  std::wstring commandLine = L"/bin/sh " + quoted(widen(toolPath(folder / "command.sh")));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Nothing is inherited and no standard handles are given; the output arrives only through the
  // files.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    return result;
  }
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  // No wait is possible on these handles, so they are closed at once.
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  // A bound on a command that hangs, not a speed expectation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  // Checked every 10 ms until the status file appears or ten minutes pass.
  while (!std::filesystem::exists(folder / "status") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(folder / "status")) return result;
  // stoi reads the number and stops at the newline that echo wrote.
  result.status = std::stoi(readFile(folder / "status"));
  result.output = readFile(folder / "out");
  return result;
}

// Only Wine's ntdll exports wine_get_version.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string toolPath(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Looked up once; outside Wine the export is missing and every path comes back empty.
  static const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return {};
  char* name = unixName(std::filesystem::absolute(path).wstring().c_str());
  if (name == nullptr) return {};
  std::string result = name;
  // The name comes from the process heap and is freed once copied.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

}  // namespace tl::test
