// A small program for the process tests, built for either backend; its first argument names its role:
//   print OUT ERR CODE        writes OUT to stdout and ERR to stderr, exits with CODE
//   env NAME                  prints the variable's value (nothing when unset)
//   folder                    prints the current folder
//   wait-for FILE             exits 0 once the Windows path FILE exists
//   start-child PROGRAM ARGS  starts "PROGRAM ARGS" as a hidden child, prints its process id, waits to be killed
//   save-link LINK TARGET ARGUMENTS ICON   writes a shell link, exits 0 when it was saved
//   args WORDS...             prints its arguments after the role, each followed by "|"
//   hold-mutex NAME           prints "created" or "exists"; holds the name until killed
//   forever                   waits to be killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/command_line.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/instance_mutex.h"
#include "platform/process.h"
#include "platform/shell_link.h"

namespace {

using namespace tl::platform;

[[noreturn]] void waitToBeKilled() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void print(std::FILE* stream, const std::wstring& text) {
  const std::string bytes = toUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as written: no "\r" before each "\n".
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
  setProcessArguments(argc, argv);
  const std::vector<std::wstring>& words = processArguments();
  if (words.size() < 2) return 2;
  const std::wstring& role = words[1];
  if (role == L"print" && words.size() == 5) {
    print(stdout, words[2]);
    print(stderr, words[3]);
    return std::stoi(words[4]);
  }
  if (role == L"env" && words.size() == 3) {
#ifdef _WIN32
    if (const wchar_t* value = ::_wgetenv(words[2].c_str())) print(stdout, value);
#else
    if (const char* value = std::getenv(toUtf8(words[2]).c_str())) print(stdout, fromUtf8(value));
#endif
    return 0;
  }
  if (role == L"folder" && words.size() == 2) {
    print(stdout, currentFolder());
    return 0;
  }
  if (role == L"wait-for" && words.size() == 3) {
    // The emulated machine hands drive paths to its programs as host paths, Windows as they are.
#ifdef _WIN32
    while (!fileExists(words[2])) std::this_thread::sleep_for(std::chrono::milliseconds(20));
#else
    while (!std::filesystem::exists(toUtf8(words[2]))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
    return 0;
  }
  if (role == L"start-child" && words.size() >= 3) {
    const std::vector<std::wstring> rest(words.begin() + 2, words.end());
    auto child = HiddenChild::start(joinCommandLine(rest), L"");
    if (!child) return 1;
    print(stdout, std::to_wstring(child->pid()) + L"\n");
    waitToBeKilled();
  }
  if (role == L"save-link" && words.size() == 6) {
    ShellLinkRequest request;
    request.target = words[3];
    request.arguments = words[4];
    request.iconPath = words[5];
    return saveShellLink(request, words[2]) ? 0 : 1;
  }
  if (role == L"args") {
    std::wstring out;
    for (size_t i = 2; i < words.size(); ++i) out += words[i] + L"|";
    print(stdout, out);
    return 0;
  }
  if (role == L"hold-mutex" && words.size() == 3) {
    InstanceMutex::Result result = InstanceMutex::Result::Failed;
    auto mutex = InstanceMutex::create(words[2], result);
    print(stdout, result == InstanceMutex::Result::Created         ? L"created\n"
                  : result == InstanceMutex::Result::AlreadyExists ? L"exists\n"
                                                                   : L"failed\n");
    if (mutex) waitToBeKilled();
    return 0;
  }
  if (role == L"forever" && words.size() == 2) waitToBeKilled();
  return 2;
}
