/*
 * Tests the emulated registry through its public calls: seeded standard keys, case-insensitive
 * lookup, how far a delete reaches, recovery from a damaged file, and whether values written by
 * helper processes and by this process are seen by each other, including under concurrent writes.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/emulated/helper_process_for_tests.h"
#include "platform/prefix.h"
#include "tests/support/temp_dir.h"

namespace tl::platform::registry {
namespace {

const wchar_t* const kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(Registry, ValuesUnderKeysIgnoringCase) {
  EXPECT_FALSE(setString(L"SOFTWARE\\Vendor\\App", L"Name", L"x"));  // the key must exist first
  // A new machine has the keys every Windows machine has.
  EXPECT_TRUE(keyExists(kRun));
  EXPECT_TRUE(keyExists(L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  ASSERT_TRUE(createKey(kRun));
  EXPECT_TRUE(keyExists(L"software\\microsoft"));  // parents come with it
  // Leading and trailing backslashes are dropped, and every part matches regardless of case.
  EXPECT_TRUE(keyExists(L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CurrentVersion\\run\\"));
  EXPECT_FALSE(keyExists(L"SOFTWARE\\Other"));

  ASSERT_TRUE(setString(kRun, L"Mirabo Platform", L"\"C:\\Tessalune\\Launcher.exe\" --customgame=7"));
  EXPECT_EQ(queryString(L"software\\MICROSOFT\\windows\\currentversion\\RUN", L"mirabo platform"),
            L"\"C:\\Tessalune\\Launcher.exe\" --customgame=7");
  ASSERT_TRUE(setString(kRun, L"MIRABO PLATFORM", L"安装程序"));  // same value, another spelling
  EXPECT_EQ(queryString(kRun, L"Mirabo Platform"), L"安装程序");
  EXPECT_EQ(queryString(kRun, L"Other"), std::nullopt);

  // The first delete removes the value and the second finds nothing, while the key itself stays.
  EXPECT_TRUE(deleteValue(kRun, L"mirabo platform"));
  EXPECT_FALSE(deleteValue(kRun, L"mirabo platform"));
  EXPECT_EQ(queryString(kRun, L"Mirabo Platform"), std::nullopt);
  EXPECT_TRUE(keyExists(kRun));
}

TEST(Registry, DeletingAKeyTakesItsSubKeysButNotItsNeighbours) {
  ASSERT_TRUE(createKey(L"SOFTWARE\\Tess\\Sub"));
  // Tessalune shares the Tess prefix but has no backslash after it, so it must survive the delete.
  ASSERT_TRUE(createKey(L"SOFTWARE\\Tessalune"));
  ASSERT_TRUE(setString(L"SOFTWARE\\Tess\\Sub", L"v", L"1"));
  EXPECT_TRUE(deleteKey(L"software\\tess"));
  EXPECT_FALSE(keyExists(L"SOFTWARE\\Tess"));
  EXPECT_FALSE(keyExists(L"SOFTWARE\\Tess\\Sub"));
  EXPECT_TRUE(keyExists(L"SOFTWARE\\Tessalune"));
  // Nothing under Tess is left, so a second delete reports false.
  EXPECT_FALSE(deleteKey(L"SOFTWARE\\Tess"));
}

TEST(Registry, DamagedFileIsSetAsideNotFatal) {
  test::writeFile(prefixRoot() / "registry.json", "{ not json");
  // The file already exists, so storeFile adds no standard keys, and even SOFTWARE is reported
  // missing.
  EXPECT_FALSE(keyExists(L"SOFTWARE"));
  ASSERT_TRUE(createKey(L"SOFTWARE\\X"));
  // An empty value name is accepted and stored like any other.
  ASSERT_TRUE(setString(L"SOFTWARE\\X", L"", L"default value"));
  EXPECT_EQ(queryString(L"SOFTWARE\\X", L""), L"default value");
  // The damaged text is expected to be kept under the .corrupt name rather than lost.
  EXPECT_EQ(test::readFile(prefixRoot() / "registry.json.corrupt"), "{ not json");
}

TEST(Registry, AnotherProcessSeesTheValues) {
  // The helper writes with a different spelling from the one this process reads with, so case
  // folding has to hold across processes.
  ASSERT_EQ(test::runHelper({"registry-set", "SOFTWARE\\Uninstall\\Tess", "UninstallString", "C:\\T\\uninst.exe"}), 0);
  EXPECT_EQ(queryString(L"software\\uninstall\\tess", L"uninstallstring"), L"C:\\T\\uninst.exe");

  ASSERT_TRUE(setString(L"SOFTWARE\\Uninstall\\Tess", L"DisplayName", L"安装程序"));
  test::HelperProcess reader({"registry-get", "SOFTWARE\\Uninstall\\Tess", "displayname"});
  // Non-ASCII text must survive UTF-8 storage in both directions.
  EXPECT_EQ(fromUtf8(reader.readAll()), L"安装程序");
  EXPECT_EQ(reader.wait(), 0);
}

TEST(Registry, ConcurrentWritersFromTwoProcessesLoseNothing) {
  const int count = 40;
  ASSERT_TRUE(createKey(L"SOFTWARE\\Race"));
  {
    test::HelperProcess first({"registry-fill", "SOFTWARE\\Race", "first", std::to_string(count)});
    test::HelperProcess second({"registry-fill", "SOFTWARE\\Race", "second", std::to_string(count)});
    // This process writes its own 40 values while both helpers run, making three writers on one
    // file.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(setString(L"SOFTWARE\\Race", L"here" + std::to_wstring(i), L"x"));
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
  }
  // Every value from every writer must be present, so no writer's update may have dropped
  // another's values.
  for (const wchar_t* prefix : {L"first", L"second"}) {
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(queryString(L"SOFTWARE\\Race", prefix + std::to_wstring(i)), std::to_wstring(i)) << prefix << i;
    }
  }
  for (int i = 0; i < count; ++i) EXPECT_TRUE(queryString(L"SOFTWARE\\Race", L"here" + std::to_wstring(i)));
}

}  // namespace
}  // namespace tl::platform::registry
