/*
 * Creates a folder in the user's temporary folder that only the current user may open, writes
 * files into it that must not already exist, and turns a path into a file: URL. The access list is
 * built from the process token's user SID and applied when the folder is created, so the folder
 * never exists with a wider list. Every failure is thrown as std::system_error carrying the Win32
 * error code.
 */
#include "platform/private_folder.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "platform/encoding.h"

namespace tl::platform {
namespace {

[[noreturn]] void fail(const std::string& what, DWORD error = GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// "D:P(A;OICI;FA;;;<user>)": a protected access list that lets the current user alone in, inherited by what is
// created inside.
std::wstring userOnlyDescriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail("OpenProcessToken");
  DWORD size = 0;
  // This call only asks for the buffer size and is expected to fail.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // A zero size still gets one byte so data() points at real storage.
  std::vector<unsigned char> buffer(size == 0 ? 1 : size);
  const bool got = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
  // Saved before CloseHandle, which may overwrite the last error.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) fail("GetTokenInformation", error);
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) fail("ConvertSidToStringSidW");
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

}  // namespace

std::filesystem::path createPrivateFolder(std::string_view prefix) {
  wchar_t temp[MAX_PATH + 1];
  // The returned length excludes the terminator; more than MAX_PATH means the path did not fit.
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) fail("GetTempPathW");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(userOnlyDescriptor().c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    fail("ConvertStringSecurityDescriptorToSecurityDescriptorW");
  // Frees the descriptor with LocalFree on every exit, thrown exceptions included.
  const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  std::random_device random;
  static const wchar_t kHex[] = L"0123456789abcdef";
  // A name someone else took first is simply skipped: only a folder we created ourselves is used.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring folder = std::wstring(temp, n) + fromUtf8(std::string(prefix));
    // Four 32-bit values give 32 hex digits, lowest nibble first: 0x1234abcd adds "dcba4321".
    for (int i = 0; i < 4; ++i) {
      const unsigned value = random();
      for (int shift = 0; shift < 32; shift += 4) folder.push_back(kHex[(value >> shift) & 0xF]);
    }
    if (CreateDirectoryW(folder.c_str(), &attributes)) return folder;
    // Only a name clash is retried; any other error is thrown at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) fail("CreateDirectoryW");
  }
  // After 100 clashes in a row, the clash itself is reported.
  fail("CreateDirectoryW", ERROR_ALREADY_EXISTS);
}

void writePrivateFile(const std::filesystem::path& file, std::string_view bytes) {
  // CREATE_NEW refuses a file that is already there; the folder's access list is inherited.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("create " + toUtf8(file.wstring()));
  DWORD written = 0;
  // A single WriteFile must write every byte; a short write counts as failure.
  const bool ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
                  written == bytes.size();
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!ok) fail("write " + toUtf8(file.wstring()), error);
}

std::string fileUrl(const std::filesystem::path& file) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file:///";
  for (unsigned char c : toUtf8(file.wstring())) {
    if (c == '\\') {
      url.push_back('/');
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/:-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
  return url;
}

}  // namespace tl::platform
