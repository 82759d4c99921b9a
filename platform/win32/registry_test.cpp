// The registry as other programs see it: string values stored as REG_SZ with their terminating zero.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/registry.h"

namespace tl::platform::registry {
namespace {

TEST(RegistryOnWindows, StringsAreStoredAsTerminatedRegSz) {
  const std::wstring key = L"SOFTWARE\\TessaluneTests\\raw-" + std::to_wstring(::GetCurrentProcessId());
  ASSERT_TRUE(createKey(key));
  ASSERT_TRUE(setString(key, L"UninstallString", L"C:\\Games\\uninst.exe"));
  DWORD type = 0;
  wchar_t data[64] = {};
  DWORD bytes = sizeof data;
  EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"UninstallString", RRF_RT_ANY | RRF_NOEXPAND, &type,
                           data, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, (std::wstring(L"C:\\Games\\uninst.exe").size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(data), L"C:\\Games\\uninst.exe");

  // A value written by another program without its terminating zero is read whole all the same.
  HKEY opened = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &opened), ERROR_SUCCESS);
  const std::wstring bare = L"D:\\x";
  ::RegSetValueExW(opened, L"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare.data()),
                   static_cast<DWORD>(bare.size() * sizeof(wchar_t)));
  ::RegCloseKey(opened);
  EXPECT_EQ(queryString(key, L"Bare"), bare);
  EXPECT_TRUE(deleteKey(key));
}

}  // namespace
}  // namespace tl::platform::registry
