/*
 * Table-driven tests of the two manifest parsers. For each text they check only the declared size
 * and whether a record came out. Further tests check the fields of one complete record, the
 * package-name rule and the domain rewrite applied to both URLs. A rejected document shows as size
 * 0 with no record, while an empty URL keeps its size without a record.
 */
#include "config/installer_manifest.h"

#include <gtest/gtest.h>

#include "config/domain_rewrite.h"

namespace tl {
namespace {

// One row: the input text, the expected size and whether a record is expected; title labels any
// failure.
struct DocumentCase {
  const char* title;
  std::string text;
  uint64_t declaredSize;
  bool hasRecord;
};

TEST(InstallerManifest, AcceptsOnlyCompleteWellTypedDocuments) {
  // The rows cover well-formed documents, each required member missing or mistyped, sizes that are
  // negative, fractional or strings, non-object text and text that is not JSON; every rejected row
  // expects size 0 and no record.
  const std::vector<DocumentCase> cases = {
      {"complete", R"({"version":"1","platform":"https://h/p/Setup.exe","md5":"ab","size":100})", 100, true},
      {"extra members ignored", R"({"version":"1","platform":"https://h/S.exe","md5":"ab","size":7,"x":[1]})", 7,
       true},
      {"size 0 allowed", R"({"version":"1","platform":"https://h/S.exe","md5":"ab","size":0})", 0, true},
      {"empty platform: size, no record", R"({"version":"1","platform":"","md5":"ab","size":100})", 100, false},
      {"missing version", R"({"platform":"https://h/S.exe","md5":"ab","size":100})", 0, false},
      {"version not a string", R"({"version":1,"platform":"https://h/S.exe","md5":"ab","size":100})", 0, false},
      {"missing size", R"({"version":"1","platform":"https://h/S.exe","md5":"ab"})", 0, false},
      {"size as a string", R"({"version":"1","platform":"https://h/S.exe","md5":"ab","size":"100"})", 0, false},
      {"negative size", R"({"version":"1","platform":"https://h/S.exe","md5":"ab","size":-1})", 0, false},
      {"fractional size", R"({"version":"1","platform":"https://h/S.exe","md5":"ab","size":1.5})", 0, false},
      {"md5 null", R"({"version":"1","platform":"https://h/S.exe","md5":null,"size":1})", 0, false},
      {"not an object", R"(["version","platform"])", 0, false},
      {"comments are not JSON", "{/*c*/\"version\":\"1\",\"platform\":\"u\",\"md5\":\"a\",\"size\":1}", 0, false},
      {"cut short", R"({"version":"1","platform":"https://h/S.exe")", 0, false},
      {"empty text", "", 0, false},
  };
  for (const DocumentCase& c : cases) {
    const ParsedPackageDocument parsed = parseInstallerManifestText(c.text);
    EXPECT_EQ(parsed.declaredSize, c.declaredSize) << c.title;
    EXPECT_EQ(parsed.record.has_value(), c.hasRecord) << c.title;
  }
}

TEST(InstallerManifest, RecordCarriesNameUrlDigestAndSize) {
  const ParsedPackageDocument parsed =
      parseInstallerManifestText(R"({"version":"1","platform":"https://h/p/Setup.exe","md5":"0a1b","size":100})");
  ASSERT_TRUE(parsed.record);
  // The name is the part of the URL after its last slash.
  EXPECT_EQ(parsed.record->name, "Setup.exe");
  EXPECT_EQ(parsed.record->kind, PackageKind::PlatformSetup);
  // downloaded and localPath keep their defaults, because the parser sets only name, kind, size,
  // url and md5.
  EXPECT_FALSE(parsed.record->downloaded);
  EXPECT_EQ(parsed.record->size, 100u);
  EXPECT_TRUE(parsed.record->localPath.empty());
  EXPECT_EQ(parsed.record->url, "https://h/p/Setup.exe");
  EXPECT_EQ(parsed.record->md5, "0a1b");
}

TEST(PatchList, SizeIsOptionalButMustBeAnUnsignedInteger) {
  // A missing size gives 0 with a record, while a string size rejects the document and gives 0
  // without one; the empty game_url row keeps its 500 but has no record.
  const std::vector<DocumentCase> cases = {
      {"complete", R"({"game_url":"https://h/g/game.zip","md5":"cd","size":500})", 500, true},
      {"without size", R"({"game_url":"https://h/g/game.zip","md5":"cd"})", 0, true},
      {"size as a string", R"({"game_url":"https://h/g/game.zip","md5":"cd","size":"500"})", 0, false},
      {"empty game_url", R"({"game_url":"","md5":"cd","size":500})", 500, false},
      {"missing md5", R"({"game_url":"https://h/g/game.zip","size":500})", 0, false},
      {"game_url a number", R"({"game_url":5,"md5":"cd"})", 0, false},
      {"empty body", "", 0, false},
  };
  for (const DocumentCase& c : cases) {
    const ParsedPackageDocument parsed = parsePatchListText(c.text);
    EXPECT_EQ(parsed.declaredSize, c.declaredSize) << c.title;
    EXPECT_EQ(parsed.record.has_value(), c.hasRecord) << c.title;
    // Kind is checked only for rows that produced a record.
    if (parsed.record) {
      EXPECT_EQ(parsed.record->kind, PackageKind::GameArchive);
    }
  }
}

TEST(PackageName, TextAfterTheLastSlash) {
  EXPECT_EQ(packageNameFromUrl("https://h/a/b/game.zip"), "game.zip");
  EXPECT_EQ(packageNameFromUrl("game.zip"), "game.zip");
  // A trailing slash gives an empty name.
  EXPECT_EQ(packageNameFromUrl("https://h/dir/"), "");
}

TEST(PackageUrls, PassThroughTheDomesticRewrite) {
  // With these domains and the switch on, the host cdn.over.example is expected to come out as
  // cdn.home.example in both records.
  setRewriteDomains("over.example", "home.example");
  setDomesticSwitch(true);
  const ParsedPackageDocument manifest =
      parseInstallerManifestText(R"({"version":"1","platform":"https://cdn.over.example/S.exe","md5":"a","size":1})");
  const ParsedPackageDocument patchList =
      parsePatchListText(R"({"game_url":"https://cdn.over.example/g.zip","md5":"a"})");
  // The global switch is turned off before the assertions, so a failing ASSERT, which returns
  // early, cannot leave it on for later tests.
  setDomesticSwitch(false);
  ASSERT_TRUE(manifest.record && patchList.record);
  EXPECT_EQ(manifest.record->url, "https://cdn.home.example/S.exe");
  EXPECT_EQ(patchList.record->url, "https://cdn.home.example/g.zip");
}

}  // namespace
}  // namespace tl
