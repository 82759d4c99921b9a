#include "platform/encoding.h"

#include <gtest/gtest.h>

#include "platform/prefix.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

const std::wstring kTitle = L"Tessalune安装程序";

TEST(Encoding, Utf8RoundTrip) {
  for (const std::wstring& text : {std::wstring(), kTitle, std::wstring(L"é€😀\x7F"), std::wstring(L"a\0b", 3)}) {
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
  }
  EXPECT_EQ(toUtf8(L"安"), "\xE5\xAE\x89");
  EXPECT_EQ(toUtf8(L"😀"), "\xF0\x9F\x98\x80");
}

TEST(Encoding, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {"\xC0\xAF", L"\xFFFD\xFFFD"},                  // overlong "/"
      {"\xE0\x80\xAF", L"\xFFFD\xFFFD\xFFFD"},        // overlong, three bytes
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},        // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // above U+10FFFF
      {"\xE5\xAE", L"\xFFFD"},                        // truncated at the end
      {"a\xE5\xAE" "b", L"a\xFFFD" L"b"},             // truncated in the middle: the next byte survives
      {"\xFF\xFE", L"\xFFFD\xFFFD"},
      {"\x80x", L"\xFFFD" L"x"},                      // a stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(fromUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Encoding, SurrogatesInWideText) {
  // A pair is one character; a lone half is not a character and becomes U+FFFD (or '?' when narrowing).
  const std::wstring pair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  const std::wstring lone{L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_EQ(toUtf8(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(toUtf8(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(toUtf16(lone), u"a\xFFFD" u"b");
  EXPECT_EQ(toGbk(lone), "a?b");
  EXPECT_EQ(fromUtf16(u"x\xDC00"), L"x\xFFFD");
  EXPECT_EQ(fromUtf16(u"\xD800"), L"\xFFFD");
}

TEST(Encoding, Utf16UsesSurrogatePairsBeyondTheBasicPlane) {
  EXPECT_EQ(toUtf16(L"a😀"), u"a\xD83D\xDE00");
  EXPECT_EQ(fromUtf16(u"a\xD83D\xDE00"), L"a😀");
  EXPECT_EQ(fromUtf16(toUtf16(kTitle)), kTitle);
}

TEST(Encoding, GbkRoundTripAndFaults) {
  EXPECT_EQ(toGbk(kTitle), "Tessalune\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2");
  EXPECT_EQ(fromGbk(toGbk(kTitle)), kTitle);
  EXPECT_EQ(toGbk(L"a😀b"), "a?b");  // not in the code page
  struct Case {
    std::string bytes;
    std::wstring text;
  };
  const Case invalid[] = {
      {"\xB0", L"\xFFFD"},                // cut off after the lead byte
      {"x\xB0", L"x\xFFFD"},
      {"\xFF" "a", L"\xFFFD" L"a"},
      {"\x81\x20" "b", L"\xFFFD b"},      // a lead byte before ASCII does not swallow it
  };
  for (const auto& c : invalid) EXPECT_EQ(fromGbk(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Encoding, AnsiCodePageComesFromThePrefix) {
  struct Case {
    const char* setting;  // null: the file is absent
    unsigned codePage;
    std::wstring text;
    std::string bytes;
  };
  const Case cases[] = {
      {nullptr, 936, L"安装", "\xB0\xB2\xD7\xB0"},
      {"1252\n", 1252, L"café", "caf\xE9"},
      {"65001", 65001, L"安", "\xE5\xAE\x89"},
      {"not a number", 936, L"安", "\xB0\xB2"},
      {"4242", 4242, L"安", "\xB0\xB2"},  // unknown to the converter: the default code page's encoding
  };
  for (const auto& c : cases) {
    const auto file = prefixRoot() / "codepage";
    std::filesystem::remove(file);
    if (c.setting != nullptr) test::writeFile(file, c.setting);
    EXPECT_EQ(ansiCodePage(), c.codePage) << (c.setting ? c.setting : "default");
    EXPECT_EQ(toAnsi(c.text), c.bytes);
    EXPECT_EQ(fromAnsi(c.bytes), c.text);
  }
  test::writeFile(prefixRoot() / "codepage", "1252");
  EXPECT_EQ(toAnsi(L"安"), "?");
}

}  // namespace
}  // namespace tl::platform
