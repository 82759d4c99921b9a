// The test release's platform setup program for Windows (TessaluneSetup.exe), and the launcher it installs: the
// same program, which acts as the launcher when its file is named Launcher.exe.
//
// Setup: a silent NSIS-style setup taking /S (required), /NCRC, /L=<n> and /D=<folder> (the rest of the line,
// spaces included). It writes its progress 0..100 in steps to <its name>.log in the temporary folder and copies
// itself into the folder as Launcher.exe. %TESSALUNE_SETUP_STEP% sets the seconds between steps (0.4).
// Launcher: appends its arguments, each in brackets, as one UTF-8 line to launcher-command-lines.txt beside it.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring ownPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring fileName(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

std::wstring stem(const std::wstring& name) { return name.substr(0, name.find_last_of(L'.')); }

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool writeFile(const std::wstring& path, const std::string& bytes, bool append) {
  const HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

int launcher(const std::wstring& self) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string line;
  for (int i = 1; words != nullptr && i < count; ++i) line += "[" + utf8(words[i]) + "]";
  if (words != nullptr) LocalFree(words);
  const std::wstring folder = self.substr(0, self.find_last_of(L"\\/"));
  return writeFile(folder + L"\\launcher-command-lines.txt", line + "\n", true) ? 0 : 3;
}

// The parameters after the program's own name, as the shell passed them.
std::wstring parameters() {
  const std::wstring all = GetCommandLineW();
  std::size_t i = 0;
  if (!all.empty() && all[0] == L'"') {
    i = all.find(L'"', 1);
    i = i == std::wstring::npos ? all.size() : i + 1;
  } else {
    while (i < all.size() && all[i] != L' ' && all[i] != L'\t') ++i;
  }
  while (i < all.size() && (all[i] == L' ' || all[i] == L'\t')) ++i;
  return all.substr(i);
}

int setup(const std::wstring& self) {
  std::wstring rest = parameters();
  bool silent = false;
  std::wstring dest;
  while (!rest.empty()) {
    if (rest.starts_with(L"/D=")) {
      dest = rest.substr(3);
      break;
    }
    const std::size_t end = rest.find(L' ');
    const std::wstring word = rest.substr(0, end);
    if (word == L"/S") silent = true;
    else if (word != L"/NCRC" && !word.starts_with(L"/L=")) return 2;
    rest = end == std::wstring::npos ? std::wstring() : rest.substr(end + 1);
  }
  if (!silent || dest.empty()) return 2;

  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring log = std::wstring(temp, n) + stem(fileName(self)) + L".log";
  double step = 0.4;
  if (const char* text = std::getenv("TESSALUNE_SETUP_STEP")) step = std::atof(text);
  const auto progress = [&](int percent) { writeFile(log, std::to_string(percent), false); };
  const auto pause = [&] { Sleep(static_cast<DWORD>(step * 1000)); };

  progress(0);
  const int made = SHCreateDirectoryExW(nullptr, dest.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) return 3;
  pause();
  progress(20);
  if (!CopyFileW(self.c_str(), (dest + L"\\Launcher.exe").c_str(), FALSE)) return 3;
  for (int p : {40, 60, 80, 100}) {
    pause();
    progress(p);
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring self = ownPath();
  if (lstrcmpiW(fileName(self).c_str(), L"Launcher.exe") == 0) return launcher(self);
  return setup(self);
}
