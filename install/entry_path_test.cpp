/*
 * Table-driven checks of the two entry-path rules; each case pairs an input with the expected
 * split or verdict, and the input is streamed into the failure message so a broken row is easy to
 * spot.
 */
#include "install/entry_path.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

using Components = std::vector<std::wstring>;

TEST(EntryPath, NamesThatStayInsideAreSplitAndTheRestRefused) {
  struct Case {
    const wchar_t* name;
    std::optional<Components> expected;
  };
  // Both separator kinds, doubled separators and "." vanish, and "a..b" and "..c" stay ordinary
  // names because only a whole ".." component is refused; "./" gives an empty list, while an empty
  // name is refused outright.
  const Case cases[] = {
      {L"mirabo/data/a.txt", Components{L"mirabo", L"data", L"a.txt"}},
      {L"mirabo\\data\\a.txt", Components{L"mirabo", L"data", L"a.txt"}},
      {L"mirabo/", Components{L"mirabo"}},
      {L"./mirabo//a.txt", Components{L"mirabo", L"a.txt"}},
      {L"./", Components{}},
      {L"a..b/..c", Components{L"a..b", L"..c"}},
      {L"../evil.txt", std::nullopt},
      {L"mirabo/../../evil.txt", std::nullopt},
      {L"mirabo\\..\\x", std::nullopt},
      {L"/etc/passwd", std::nullopt},
      {L"\\Windows\\evil.dll", std::nullopt},
      {L"\\\\server\\share\\x", std::nullopt},
      {L"C:\\evil.txt", std::nullopt},
      {L"C:evil.txt", std::nullopt},
      {L"mirabo/a.txt:stream", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(safeEntryComponents(c.name), c.expected) << c.name;
}

TEST(EntryPath, LinksMayOnlyPointInsideTheTree) {
  struct Case {
    Components link;
    const wchar_t* target;
    bool inside;
  };
  // The link's depth is its component count minus one: for mirabo/sub/link it is 2, so "../../x"
  // climbs to 0 and passes, while "../.." from mirabo/link falls below 0 and fails.
  const Case cases[] = {
      {{L"mirabo", L"link"}, L"data/a.txt", true},
      {{L"mirabo", L"link"}, L"../config", true},
      {{L"mirabo", L"sub", L"link"}, L"../../x", true},
      {{L"mirabo", L"link"}, L"../..", false},
      {{L"link"}, L"..", false},
      {{L"mirabo", L"link"}, L"/etc", false},
      {{L"mirabo", L"link"}, L"C:\\Windows", false},
      {{L"mirabo", L"link"}, L"other/../..", false},  // "other" may be a link itself
      {{L"mirabo", L"link"}, L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(linkStaysInside(c.link, c.target), c.inside) << c.target;
}

}  // namespace
}  // namespace tl
