// The redirect file's folder on Windows: an access list for the current user alone, nothing replaced, and the
// file: URL a browser opens it by.
#include "platform/private_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tl::platform {
namespace {

std::wstring currentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

TEST(PrivateFolder, AFileIsNeverReplaced) {
  const auto folder = createPrivateFolder("tessalune-test-");
  const auto file = folder / "open.html";
  writePrivateFile(file, "<p>secret</p>");
  EXPECT_THROW(writePrivateFile(file, "other"), std::system_error);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<p>secret</p>");
  in.close();
  std::filesystem::remove_all(folder);
}

TEST(PrivateFolder, OnlyTheUserIsLetIn) {
  const auto folder = createPrivateFolder("tessalune-test-");
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  const auto second = createPrivateFolder("tessalune-test-");
  EXPECT_NE(second, folder);
  std::filesystem::remove(second);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  // Wine keeps a file's access list only where the Linux file system stores extended attributes; elsewhere it
  // answers with its default list, and there is nothing to check.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (wine && !(control & SE_DACL_PROTECTED)) {
    LocalFree(descriptor);
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "Wine does not keep access lists on this file system";
  }
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the temporary folder";
  ASSERT_NE(dacl, nullptr);
  // The system may keep the entry as one or split it into the folder's own and the inherited part; either way
  // every entry lets in the current user and nobody else.
  ASSERT_GE(dacl->AceCount, 1);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sid));
    EXPECT_EQ(std::wstring(sid), currentUserSid());
    LocalFree(sid);
  }
  LocalFree(descriptor);

  std::filesystem::remove_all(folder);
}

TEST(PrivateFolder, FileUrlsOfWindowsPaths) {
  const struct {
    std::wstring path;
    std::string url;
  } cases[] = {
      {L"C:\\users\\root\\Temp\\tessalune-ui-1a\\open.html", "file:///C:/users/root/Temp/tessalune-ui-1a/open.html"},
      {L"C:\\Users\\A B\\AppData\\Local\\Temp\\x\\open.html", "file:///C:/Users/A%20B/AppData/Local/Temp/x/open.html"},
      {L"D:\\用户\\100%#?\\open.html", "file:///D:/%E7%94%A8%E6%88%B7/100%25%23%3F/open.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileUrl(c.path), c.url);
}

}  // namespace
}  // namespace tl::platform
