/*
 * Checks the splitting and quoting rules on tables of lines and words, then checks that joining
 * and splitting give back the same list. Each table entry is checked on its own so that a failure
 * names its input.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace tl::platform {
namespace {

using Words = std::vector<std::wstring>;

TEST(CommandLine, SplitsByTheShellRules) {
  struct Case {
    const wchar_t* line;
    Words words;
  };
  // The third case shows that leading blanks give an empty argument 0, while blanks between later
  // arguments are skipped.
  const Case cases[] = {
      {L"setup.exe", {L"setup.exe"}},
      {L"setup.exe test domestic", {L"setup.exe", L"test", L"domestic"}},
      {L"  a   b\t c ", {L"", L"a", L"b", L"c"}},
      {L"\"C:\\Program Files\\x.exe\" arg", {L"C:\\Program Files\\x.exe", L"arg"}},
      // Argument 0 takes backslashes literally, even before a quote.
      {L"C:\\dir\\\"x y\" z", {L"C:\\dir\\x y", L"z"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\\\\b", {L"p", L"a\\\\b"}},                 // backslashes not before a quote are literal
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},           // 2n backslashes + quote: n backslashes, quote toggles
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},             // 2n+1 backslashes + quote: n backslashes, literal quote
      {L"p \"\" x", {L"p", L"", L"x"}},                 // an empty argument
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},               // "" inside quotes: a literal quote
      {L"p \"D:\\Games\\\\\" next", {L"p", L"D:\\Games\\", L"next"}},
      {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
      {L"p trailing\\", {L"p", L"trailing\\"}},
      {L"", {}},
  };
  // The line is streamed into the failure message so a failing case can be found among the rest.
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

TEST(CommandLine, SplitArgumentsAppliesTheGeneralRulesToEveryWord) {
  EXPECT_EQ(splitArguments(L"\"a\\\"b\" c"), (Words{L"a\"b", L"c"}));
  EXPECT_EQ(splitArguments(L"  "), Words{});
  EXPECT_EQ(splitArguments(L"/S /D=C:\\x"), (Words{L"/S", L"/D=C:\\x"}));
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* quoted;
  };
  // For "D:\My Games\" the trailing backslash is doubled, so it does not escape the closing quote.
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"D:\\My Games\\", L"\"D:\\My Games\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(CommandLine, JoinAndSplitRoundTrip) {
  // The lists cover an empty program name, empty arguments, trailing backslashes, a lone quote and
  // non-ASCII text.
  const Words lists[] = {
      {L"C:\\Program Files\\Tessalune\\setup.exe", L"test", L"D:\\My Games\\", L""},
      {L"setup.exe", L"a\\\\\"b", L"\\\\server\\share\\", L"\"", L"\\", L"x y\\\\"},
      {L"", L"--customgame=42", L"安装 程序"},
      {L"C:\\dir\\x.exe"},
  };
  for (const auto& words : lists) {
    EXPECT_EQ(splitCommandLine(joinCommandLine(words)), words) << joinCommandLine(words);
    // Argument 0 is dropped because splitArguments applies the general rules to every word.
    const Words tail(words.begin() + 1, words.end());
    EXPECT_EQ(splitArguments(joinArguments(tail)), tail) << joinArguments(tail);
  }
}

}  // namespace
}  // namespace tl::platform
