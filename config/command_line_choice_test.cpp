/*
 * Runs parseCommandLineChoice over a table of argument lists. Each row gets the same program path
 * in front and the same fake set of existing paths, and all three result fields are compared, with
 * the row title attached to any failure. A separate test covers a completely empty argument list
 * with no path predicate.
 */
#include "config/command_line_choice.h"

#include <gtest/gtest.h>

#include <set>

namespace tl {
namespace {

// One row: title labels failures; environment, domestic and paths are the expected fields of the
// resulting CommandLineChoice.
struct Case {
  const char* title;
  std::vector<std::wstring> arguments;  // after the program path
  bool wantManifest;
  std::string environment;
  bool domestic;
  std::vector<std::wstring> paths;
};

// Characters outside the basic plane, each two UTF-16 units however wide wchar_t is.
std::wstring outsideTheBasicPlane(size_t count) {
  // With count 5 this yields ten UTF-16 units, one past the nine-unit limit for a name.
  std::wstring text;
  for (size_t i = 0; i < count; ++i) text += L"\U0001F600";
  return text;
}

TEST(CommandLineChoice, Rules) {
  // The rows pin down the rule order. "maps" is both an existing path and short enough to be a
  // name, and the path rule wins. "domestics" misses the whole-word match and becomes a name. An
  // empty argument passes the length check and yields an empty name rather than "prod". A URL with
  // wantManifest false and no name leaves the name empty.
  const std::vector<Case> cases = {
      {"no arguments", {}, true, "prod", false, {}},
      {"one environment", {L"prodna"}, true, "prodna", false, {}},
      {"environment and domestic", {L"prodna", L"domestic"}, true, "prodna", true, {}},
      {"domestic in any case", {L"DoMeStIc"}, true, "prod", true, {}},
      {"names are case-sensitive", {L"Prod"}, true, "Prod", false, {}},
      {"the last short argument wins", {L"edu", L"tluneuat"}, true, "tluneuat", false, {}},
      {"ten units or more is ignored", {L"averylongunknownword"}, true, "prod", false, {}},
      {"nine units is a name", {L"abcdefghi"}, true, "abcdefghi", false, {}},
      {"exactly ten units is ignored", {L"abcdefghij"}, true, "prod", false, {}},
      {"an existing path wins over a name", {L"maps"}, true, "prod", false, {L"maps"}},
      {"paths are kept in order", {L"C:\\a\\X_setup.exe", L"uat", L"maps"}, true, "uat", false,
       {L"C:\\a\\X_setup.exe", L"maps"}},
      {"URL ignored for the manifest", {L"https://x/y"}, true, "prod", false, {}},
      {"URL leaves no name for the patch list", {L"https://x/y"}, false, "", false, {}},
      {"URL and a name", {L"https://x/y", L"uat"}, false, "uat", false, {}},
      {"anything starting with http is a URL", {L"httpx"}, false, "", false, {}},
      {"HTTP in capitals is not a URL", {L"HTTPX"}, false, "HTTPX", false, {}},
      {"domestic must be the whole word", {L"domestics"}, true, "domestics", false, {}},
      {"an empty argument is an empty name", {L""}, true, "", false, {}},
      // Five characters outside the basic plane are ten UTF-16 units.
      {"length counts UTF-16 units", {outsideTheBasicPlane(5)}, true, "prod", false, {}},
      {"non-ASCII names are narrowed as GBK", {L"\u6d4b\u8bd5"}, true, "\xb2\xe2\xca\xd4", false, {}},
  };
  // Only these two arguments count as existing paths, so "uat" and every other argument go on to
  // the name rule.
  const std::set<std::wstring> existing = {L"maps", L"C:\\a\\X_setup.exe"};
  auto pathExists = [&existing](const std::wstring& path) { return existing.count(path) > 0; };
  for (const Case& c : cases) {
    // Index 0 is the program path, which the parser skips; rows therefore list only the real
    // arguments.
    std::vector<std::wstring> arguments = {L"C:\\Downloads\\TessaluneSetup.exe"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandLineChoice choice = parseCommandLineChoice(arguments, c.wantManifest, pathExists);
    EXPECT_EQ(choice.environmentName, c.environment) << c.title;
    EXPECT_EQ(choice.domestic, c.domestic) << c.title;
    EXPECT_EQ(choice.existingPaths, c.paths) << c.title;
  }
}

// The size check returns before pathExists is used, so passing nullptr is fine here.
TEST(CommandLineChoice, MissingProgramPathMeansProd) {
  const CommandLineChoice choice = parseCommandLineChoice({}, false, nullptr);
  EXPECT_EQ(choice.environmentName, "prod");
}

}  // namespace
}  // namespace tl
