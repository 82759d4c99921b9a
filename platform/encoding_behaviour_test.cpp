// Text conversions that hold on every backend, whatever the ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.h"

namespace tl::platform {
namespace {

TEST(EncodingBehaviour, Utf8AndUtf16RoundTrips) {
  // Empty text, CJK, characters outside the BMP and DEL, and an embedded NUL kept by the explicit
  // length of 3.
  const std::wstring texts[] = {L"", L"Tessalune安装程序", L"é€😀\x7F", std::wstring(L"a\0b", 3)};
  for (const std::wstring& text : texts) {
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    EXPECT_EQ(fromUtf16(toUtf16(text)), text);
  }
  EXPECT_EQ(toUtf8(L"安"), "\xE5\xAE\x89");
  EXPECT_EQ(toUtf8(L"😀"), "\xF0\x9F\x98\x80");
  // A character outside the BMP takes two UTF-16 units.
  EXPECT_EQ(toUtf16(L"😀"), u"\xD83D\xDE00");
}

TEST(EncodingBehaviour, UndecodableInputNeverSwallowsTheTextAfterIt) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"a\xFF" "b", L"a\xFFFD" L"b"},
      {"\xC0\xAF" "x", L"\xFFFD\xFFFD" L"x"},   // overlong "/"
      {"\xE5\xAE", L"\xFFFD"},                  // cut off at the end
      {"\xE5\xAE" "x", L"\xFFFD" L"x"},          // cut off before ASCII
  };
  // In each case decoding resumes right after the bad bytes; a sequence cut short counts as one
  // replacement, while each byte of the overlong one counts as its own.
  for (const Case& c : cases) EXPECT_EQ(fromUtf8(c.utf8), c.wide) << c.utf8;
}

TEST(EncodingBehaviour, GbkRoundTripAndWhatGbkCannotHold) {
  EXPECT_EQ(toGbk(L"安装"), "\xB0\xB2\xD7\xB0");
  EXPECT_EQ(fromGbk("\xB0\xB2\xD7\xB0"), L"安装");
  // A character GBK cannot hold narrows to a single '?'.
  EXPECT_EQ(toGbk(L"a😀b"), "a?b");
  EXPECT_EQ(fromGbk(toGbk(L"Tessalune游戏 1.0")), L"Tessalune游戏 1.0");
  EXPECT_EQ(fromAnsi(toAnsi(L"plain ASCII 123")), L"plain ASCII 123");
  EXPECT_NE(ansiCodePage(), 0u);
}

}  // namespace
}  // namespace tl::platform
