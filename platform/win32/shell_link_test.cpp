// Shell links as Windows' shell writes them, read back through the shell (lnkinfo reads them in
// shell_link_lnkinfo_test.sh).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/shell_link.h"
#include "platform/winpath.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// What the shell gives back for a saved link, field by field, to compare with the request that
// wrote it.
struct ReadLink {
  std::wstring target;
  std::wstring arguments;
  std::wstring description;
  std::wstring iconPath;
  int iconIndex = -1;
};

// What the shell reads from the file (the test thread has COM from the first save).
std::optional<ReadLink> readThroughTheShell(const std::wstring& linkPath) {
  // Raw interface pointers here, released by hand at the end, so the test reads links without the
  // code it checks.
  IShellLinkW* link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  IPersistFile* file = nullptr;
  std::optional<ReadLink> out;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ))) {
    wchar_t buffer[MAX_PATH * 2] = {};
    ReadLink read;
    // The raw path is the target as stored, with nothing expanded or resolved, so it compares with
    // the request's text.
    if (SUCCEEDED(link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) read.target = buffer;
    // Each getter starts from an empty buffer, so one that succeeds without writing yields an
    // empty field and not the text of the one before.
    buffer[0] = 0;
    if (SUCCEEDED(link->GetArguments(buffer, MAX_PATH * 2))) read.arguments = buffer;
    buffer[0] = 0;
    if (SUCCEEDED(link->GetDescription(buffer, MAX_PATH * 2))) read.description = buffer;
    buffer[0] = 0;
    if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH * 2, &read.iconIndex))) read.iconPath = buffer;
    out = read;
  }
  if (file != nullptr) file->Release();
  link->Release();
  return out;
}

class ShellLinkOnWindows : public testing::Test {
 protected:
  std::wstring folder() const { return toWindowsPath(dir_.path()); }
  test::TempDir dir_{"links"};
};

TEST_F(ShellLinkOnWindows, WhatIsSetIsReadBackAndWhatIsEmptyIsNotSet) {
  struct Case {
    ShellLinkRequest request;
    const wchar_t* name;
  };
  // First a link with only its target set, then non-ASCII text in the arguments, icon path and
  // link name, then a link named only ".lnk" with an icon index of 2.
  const Case cases[] = {
      {{L"C:\\Games\\Tessalune\\Launcher.exe", L"", L"", L"", 0}, L"Tessalune.lnk"},
      // Wine's shell keeps the target only in the ANSI code page; text of the other fields is UTF-16.
      {{L"D:\\Games 2\\Launcher.exe", L"", L"--customgame=42 地图", L"D:\\游戏 Games\\game.ico", 0}, L"地图 42.lnk"},
      {{L"C:\\Games\\Launcher.exe", L"A comment", L"", L"C:\\Games\\Launcher.exe", 2}, L".lnk"},
  };
  for (const Case& c : cases) {
    const std::wstring link = winpath::join(folder(), c.name);
    ASSERT_TRUE(saveShellLink(c.request, link)) << toUtf8(link);
    const auto read = readThroughTheShell(link);
    ASSERT_TRUE(read.has_value()) << toUtf8(link);
    EXPECT_EQ(read->target, c.request.target);
    EXPECT_EQ(read->arguments, c.request.arguments);
    EXPECT_EQ(read->description, c.request.description);
    EXPECT_EQ(read->iconPath, c.request.iconPath);
    // No icon location is written for an empty icon path, so the index the shell then reports is
    // not compared.
    if (!c.request.iconPath.empty()) {
      EXPECT_EQ(read->iconIndex, c.request.iconIndex);
    }
  }
}

TEST_F(ShellLinkOnWindows, ReplacesAnExistingLinkAndRefusesWhatIsNoFileName) {
  const std::wstring link = winpath::join(folder(), L"Tessalune.lnk");
  ASSERT_TRUE(saveShellLink({L"C:\\old\\Launcher.exe"}, link));
  // Saving to an existing path overwrites the link rather than failing.
  ASSERT_TRUE(saveShellLink({L"C:\\new\\Launcher.exe"}, link));
  EXPECT_EQ(readThroughTheShell(link)->target, L"C:\\new\\Launcher.exe");

  // Each name holds one character that isAcceptedLinkName refuses.
  for (const wchar_t* name : {L"a:b.lnk", L"what?.lnk", L"x*.lnk", L"\"q\".lnk", L"<>.lnk", L"a|b.lnk"}) {
    EXPECT_FALSE(saveShellLink({L"C:\\Games\\Launcher.exe"}, winpath::join(folder(), name))) << toUtf8(name);
  }
  EXPECT_FALSE(saveShellLink({L""}, winpath::join(folder(), L"empty target.lnk")));
  // The empty target is refused before anything is written to disk.
  EXPECT_FALSE(fileExists(winpath::join(folder(), L"empty target.lnk")));
  // The name is acceptable but its folder does not exist, so the save itself fails.
  EXPECT_FALSE(saveShellLink({L"C:\\Games\\Launcher.exe"}, winpath::join(folder(), L"missing\\x.lnk")));
}

}  // namespace
}  // namespace tl::platform
