// Unpacking game archives built by the release fixtures' zip writer.
#include "install/zip_extract.h"
#include "install/install_progress_recorder.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "install/install_man.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/prefix.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/release/sample_packages.h"
#include "tools/release/zip_writer.h"

namespace tl {
namespace {

// Wine answers CreateSymbolicLinkW with success and creates nothing, so links cannot be unpacked there.
constexpr const char* kNoLinks = "Wine cannot create symbolic links (CreateSymbolicLinkW creates nothing)";
// Only Windows under Wine answers false; every other build says links can be made, so the link
// cases run there.
bool systemCreatesLinks() {
#ifdef _WIN32
  return !test::underWine();
#else
  return true;
#endif
}

namespace fs = std::filesystem;
using release::ZipEntryPlan;

using Progress = test::InstallProgressRecorder;

// Flattens the tree under root into relative generic paths: links map to "-> " and their target,
// folders get a trailing "/" and empty content, files their bytes. A file unpacked as a folder, or
// the other way round, therefore shows up as a different key.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).generic_string();
    if (item.is_symlink()) tree[relative] = "-> " + fs::read_symlink(item.path()).string();
    else if (item.is_directory()) tree[relative + "/"] = "";
    else tree[relative] = test::readFile(item.path());
  }
  return tree;
}

// The paths whose content differs, for trees too large to print.
std::string differences(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
  // Lists each path as missing, differing or extra, one per line; an empty string means the trees
  // match, and the megabyte contents never reach the failure output.
  std::string text;
  for (const auto& [path, data] : want) {
    const auto found = got.find(path);
    if (found == got.end()) text += "missing " + path + "\n";
    else if (found->second != data) text += "differs " + path + "\n";
  }
  for (const auto& [path, data] : got) {
    if (want.count(path) == 0) text += "extra " + path + "\n";
  }
  return text;
}

// Every test gets its own temporary folder. The target sits alone in dir_/drive, so a test can
// check that nothing appeared beside it.
class ZipExtractTest : public testing::Test {
 protected:
  void SetUp() override {
    manager_.setTaskCallback(&progress_);
    fs::create_directories(target());
  }
  fs::path target() const { return dir_ / "drive" / "Tessalune"; }
  std::wstring targetWin() const { return platform::toWindowsPath(target()) + L"\\"; }
  // Every call writes over the same game.zip and hands its size to the manager before returning
  // its Windows path.
  std::wstring archive(const std::vector<ZipEntryPlan>& entries) {
    release::writeZipArchive(dir_ / "game.zip", entries);
    manager_.gameArchiveSize = fs::file_size(dir_ / "game.zip");
    return platform::toWindowsPath(dir_ / "game.zip");
  }

  test::TempDir dir_{"extract"};
  Progress progress_;
  InstallMan manager_{EnvironmentTable{}};
};

// Goes through the manager with "mirabo" and "game": paths under "mirabo/" are expected under
// "game/". Stdout is captured to compare the per-entry "Extracting" lines.
TEST_F(ZipExtractTest, SampleGameUnpacksUnderGameWithItsNamesAndOneReportPerEntry) {
  const auto entries = release::sampleGameEntries();
  const std::wstring zip = archive(release::zipEntriesOf(entries));
  testing::internal::CaptureStdout();
  std::wstring failure;
  ASSERT_TRUE(manager_.extractPackage(zip, targetWin(), "mirabo", "game", &failure)) << platform::toUtf8(failure);
  const std::string trace = testing::internal::GetCapturedStdout();

  std::map<std::string, std::string> expected;
  std::string expectedTrace;
  // Names stored without the UTF-8 flag are read in the machine's code page (GBK only on a Chinese system).
  auto asRead = [](const std::string& name, bool gbk) {
    // A GBK-flagged name round-trips as the extraction reads it: UTF-8 to GBK bytes, then back
    // through the machine's ANSI code page. The result matches the original only where that code
    // page is GBK.
    return gbk ? platform::toUtf8(platform::fromAnsi(platform::toGbk(platform::fromUtf8(name)))) : name;
  };
  for (const auto& entry : entries) {
    const std::string name = asRead(entry.path, entry.gbkName);
    // "mirabo/" is 7 characters, so "mirabo/x.txt" becomes "game/x.txt"; names outside it keep
    // their path.
    std::string path = name.rfind("mirabo/", 0) == 0 ? "game/" + name.substr(7) : name;
    expected[path] = entry.data;
    expectedTrace += "Extracting " + name + "\n";
  }
  // Folders the unpacked tree holds besides the keys the loop above derived from the entries.
  expected["game/data/levels/deep/"] = "";
  expected["game/data/levels/deep/er/"] = "";
  expected[asRead("game/地图/", true)] = "";
  expected["game/docs/"] = "";
  EXPECT_EQ(treeOf(target()), expected);
  EXPECT_EQ(trace, expectedTrace);
  // One progress report per entry, each within [95, 100) and never going back.
  ASSERT_EQ(progress_.reports.size(), entries.size());
  for (size_t i = 0; i < progress_.reports.size(); ++i) {
    EXPECT_GE(progress_.reports[i], 95u);
    EXPECT_LT(progress_.reports[i], 100u);
    if (i > 0) {
      EXPECT_GE(progress_.reports[i], progress_.reports[i - 1]);
    }
  }
}

TEST_F(ZipExtractTest, NamesWithoutTheUtf8FlagFollowTheMachinesCodePage) {
  struct Case {
    const char* codePage;
    std::string stored;
    const char* expected;  // UTF-8
  };
  const Case cases[] = {
      {"936", "\xd6\xd0\xce\xc4.txt", "中文.txt"},
      {"1252", "caf\xe9.txt", "café.txt"},
  };
  // Records whether any case matched; when none did, the test is skipped rather than passed.
  bool ran = false;
  for (const Case& c : cases) {
#ifdef _WIN32
    // Windows' code page is the system's; only the case that matches it can run.
    if (std::to_string(platform::ansiCodePage()) != c.codePage) continue;
#else
    // Sets this case's code page by writing it under the prefix, so on this path every case runs.
    test::writeFile(platform::prefixRoot() / "codepage", c.codePage);
#endif
    ran = true;
    // Clears the target so the existence check sees only this case's file.
    fs::remove_all(target());
    ASSERT_TRUE(manager_.extractPackage(archive({{c.stored, "x"}}), targetWin(), "mirabo", "game"));
    EXPECT_TRUE(fs::exists(target() / fs::u8path(c.expected))) << c.codePage;
  }
  if (!ran) GTEST_SKIP() << "the system's code page " << platform::ansiCodePage() << " is none of the cases";
}

// Without a "mirabo/" top folder, entries land in the target as named. An empty archive succeeds
// and reports nothing, since extractZip returns Done before libarchive is opened.
TEST_F(ZipExtractTest, ArchivesWithoutTheTopFolderOrWithoutEntries) {
  ASSERT_TRUE(manager_.extractPackage(archive({{"readme.txt", "r"}, {"bin/", "", ZipEntryPlan::Kind::Folder}}),
                                      targetWin(), "mirabo", "game"));
  EXPECT_EQ(treeOf(target()), (std::map<std::string, std::string>{{"readme.txt", "r"}, {"bin/", ""}}));
  // Drops the first archive's reports, so the emptiness check concerns the empty archive alone.
  progress_.reports.clear();
  fs::remove_all(target());
  EXPECT_TRUE(manager_.extractPackage(archive({}), targetWin(), "mirabo", "game"));
  EXPECT_TRUE(progress_.reports.empty());
}

// Each bad entry sits between ok.txt and after.txt. A bad name or a link makes orderDoesNotMatter
// false, so one thread unpacks in archive order: ok.txt is written and the refusal stops before
// after.txt.
TEST_F(ZipExtractTest, EntriesLeadingOutAreRefusedAndNothingIsWrittenOutside) {
  struct Case {
    const char* what;
    std::vector<ZipEntryPlan> bad;
  };
  const Case cases[] = {
      {"parent folder", {{"../evil.txt", "e"}}},
      {"nested parent folder", {{"mirabo/../../evil.txt", "e"}}},
      {"absolute", {{"/tmp/tessalune-evil.txt", "e"}}},
      {"drive letter", {{"C:\\evil.txt", "e"}}},
      {"backslash rooted", {{"\\evil.txt", "e"}}},
      {"link leading out", {{"mirabo/out", "../..", ZipEntryPlan::Kind::Link}}},
      {"absolute link", {{"mirabo/etc", "/etc", ZipEntryPlan::Kind::Link}}},
      {"writing through a link",
       {{"mirabo/in", "../outside", ZipEntryPlan::Kind::Link}, {"mirabo/in/evil.txt", "e"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the case that writes through a link needs one created first. The single-link cases are
    // refused by linkStaysInside before anything is made, so they still run under Wine.
    if (!systemCreatesLinks() && c.bad.front().kind == ZipEntryPlan::Kind::Link && c.bad.size() > 1) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << kNoLinks << "\n";
      continue;
    }
    // Recreates drive so the listing below reflects only this case.
    fs::remove_all(dir_ / "drive");
    fs::create_directories(target());
    std::vector<ZipEntryPlan> entries{{"mirabo/", "", ZipEntryPlan::Kind::Folder}, {"mirabo/ok.txt", "ok"}};
    entries.insert(entries.end(), c.bad.begin(), c.bad.end());
    entries.push_back({"mirabo/after.txt", "never"});
    std::wstring failure;
    EXPECT_FALSE(manager_.extractPackage(archive(entries), targetWin(), "mirabo", "game", &failure));
    EXPECT_NE(failure.find(L"不安全"), std::wstring::npos) << platform::toUtf8(failure);
    // Only the target folder was written to, and only before the bad entry.
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(dir_ / "drive")) beside.push_back(item.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Tessalune"});
    EXPECT_FALSE(fs::exists("/tmp/tessalune-evil.txt"));
    EXPECT_TRUE(fs::exists(target() / "mirabo" / "ok.txt"));
    EXPECT_FALSE(fs::exists(target() / "mirabo" / "after.txt"));
  }
}

TEST_F(ZipExtractTest, LargeEntriesAndManySmallOnesUnpackByteForByte) {
  // Data that does not repeat, so that deflate leaves it about as large as it is.
  auto noise = [](size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<ZipEntryPlan> entries;
  };
  std::vector<ZipEntryPlan> many;
  // 700 files spread over 30 folders, with a folder entry added ahead of each folder's first file.
  // Every 7th file is empty, so it takes the Begin and Finish jobs with no data slot. Sizes run 1
  // + i*13 % 3000: for i = 300 that is 1 + 900 = 901 bytes.
  for (int i = 0; i < 700; ++i) {
    const std::string folder = "mirabo/pack" + std::to_string(i % 30) + "/";
    if (i < 30) many.push_back({folder, "", ZipEntryPlan::Kind::Folder});
    many.push_back({folder + "asset" + std::to_string(i) + ".bin", i % 7 == 0 ? "" : noise(1 + i * 13 % 3000, i)});
  }
  const Case cases[] = {
      {"entries of many megabytes, stored and deflated",
       {{"mirabo/movie.bik", noise((5 << 20) + 3, 1), ZipEntryPlan::Kind::File, false, false},
        {"mirabo/level.dat", noise((3 << 20) + 1, 2) + std::string(1 << 20, 'x')},
        {"mirabo/after.txt", "after"}}},
      {"hundreds of small and empty files in many folders", many},
  };
  for (const Case& c : cases) {
    const std::wstring zip = archive(c.entries);
    const uint64_t zipSize = fs::file_size(dir_ / "game.zip");
    // As the installer chooses, then several threads taking runs of entries; more than the most there may be.
    for (const unsigned inflaters : {0u, 3u, 1000u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads asked: " + std::to_string(inflaters));
      fs::remove_all(target());
      fs::create_directories(target());
      std::vector<ZipEntryReport> reports;
      ASSERT_EQ(extractZip(zip, targetWin(), [&](const ZipEntryReport& r) { reports.push_back(r); }, inflaters),
                ZipExtractResult::Done);
      // Folder entries end in "/" with empty data, matching treeOf's folder keys.
      std::map<std::string, std::string> expected{{"mirabo/", ""}};
      for (const ZipEntryPlan& entry : c.entries) expected[entry.name] = entry.data;
      EXPECT_EQ(differences(treeOf(target()), expected), "");
      // One report per entry, each further on, never past the archive's end.
      std::set<std::string> named;
      for (size_t i = 0; i < reports.size(); ++i) {
        named.insert(reports[i].name);
        if (i > 0) {
          // Strictly greater: every report adds at least the 30 fixed header bytes to bytesBegun.
          EXPECT_GT(reports[i].bytesBegun, reports[i - 1].bytesBegun);
        }
      }
      EXPECT_EQ(reports.size(), c.entries.size());
      EXPECT_EQ(named.size(), c.entries.size());
      ASSERT_FALSE(reports.empty());
      // bytesBegun counts only local headers and compressed data, which never add up to the whole
      // archive.
      EXPECT_LE(reports.back().bytesBegun, zipSize);
    }
  }
}

// All three cases are asked for 3 threads. Each big entry outweighs a run's share (total / 24), so
// each would fill a run of its own; orderDoesNotMatter rejects all three, leaving one thread in
// archive order.
TEST_F(ZipExtractTest, ArchivesWhoseEntriesDependOnTheirOrderUnpackAsInArchiveOrder) {
  // Asked for several threads, each of these gives what unpacking one entry after the other gives.
  const std::string big(3 << 20, 'b');
  struct Case {
    const char* what;
    std::vector<ZipEntryPlan> entries;
    ZipExtractResult result;
    std::map<std::string, std::string> tree;  // when Done
  };
  const Case cases[] = {
      {"a name given twice: the later entry wins",
       {{"mirabo/a.dat", big}, {"mirabo/b.dat", big}, {"mirabo/a.dat", "second"}},
       ZipExtractResult::Done,
       {{"mirabo/", ""}, {"mirabo/a.dat", "second"}, {"mirabo/b.dat", big}}},
      {"a name given twice in another case",
       {{"mirabo/Readme.txt", big}, {"mirabo/b.dat", big}, {"mirabo/README.TXT", "second"}},
       ZipExtractResult::Done,
       {{"mirabo/", ""}, {"mirabo/Readme.txt", big}, {"mirabo/README.TXT", "second"}, {"mirabo/b.dat", big}}},
      {"a file where a later entry needs a folder",
       {{"mirabo/data", big}, {"mirabo/b.dat", big}, {"mirabo/data/x.txt", "x"}},
       ZipExtractResult::UnsafeEntry,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target());
    fs::create_directories(target());
    const ZipExtractResult result = extractZip(archive(c.entries), targetWin(), nullptr, 3);
    EXPECT_EQ(result, c.result);
    if (c.result == ZipExtractResult::Done) {
      auto tree = treeOf(target());
#ifdef _WIN32
      // Windows folds the case: the second entry rewrites the first file, which keeps its name.
      if (tree.count("mirabo/README.TXT") == 0 && tree.count("mirabo/Readme.txt") != 0) {
        tree["mirabo/README.TXT"] = tree["mirabo/Readme.txt"];
        tree["mirabo/Readme.txt"] = big;
      }
#endif
      EXPECT_EQ(tree, c.tree);
    }
  }

  // Two directory records naming one local header: several threads give what one gives.
  const std::wstring zip = archive({{"mirabo/a.dat", big}, {"mirabo/b.dat", big}, {"mirabo/c.dat", big}});
  std::string bytes = test::readFile(dir_ / "game.zip");
  std::vector<size_t> records;
  // Collects the central directory records by their signature; the archive holds exactly three.
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    records.push_back(at);
  }
  ASSERT_EQ(records.size(), 3u);
  // Offset 42 of a central directory record is the 4-byte local header offset. Once c's record
  // copies b's, sorted neighbours share a header and orderDoesNotMatter falls back to one thread.
  bytes.replace(records[2] + 42, 4, bytes.substr(records[1] + 42, 4));  // c's record names b's header
  test::writeFile(dir_ / "game.zip", bytes);
  std::map<std::string, std::map<std::string, std::string>> trees;
  // zip still names the rewritten file, which is unpacked with 1 and then 3 threads; the two trees
  // must match.
  for (const unsigned inflaters : {1u, 3u}) {
    fs::remove_all(target());
    fs::create_directories(target());
    ASSERT_EQ(extractZip(zip, targetWin(), nullptr, inflaters), ZipExtractResult::Done);
    trees[std::to_string(inflaters)] = treeOf(target());
  }
  EXPECT_EQ(differences(trees["3"], trees["1"]), "");
}

TEST_F(ZipExtractTest, LinksInsideTheTreeAreKept) {
  if (!systemCreatesLinks()) GTEST_SKIP() << kNoLinks;
  ASSERT_TRUE(manager_.extractPackage(archive({{"mirabo/data/a.txt", "a"},
                                               {"mirabo/current", "data/a.txt", ZipEntryPlan::Kind::Link}}),
                                      targetWin(), "mirabo", "game"));
  // Reading through the link gives a.txt's content, so the relative target resolved inside the
  // tree.
  EXPECT_EQ(test::readFile(target() / "game" / "current"), "a");
}

TEST_F(ZipExtractTest, DamagedArchivesFail) {
  std::string level(200000, 'x');
  // A repeating letter pattern that deflate shrinks a lot, so the flipped bytes land in compressed
  // data rather than only in padding.
  for (size_t i = 0; i < level.size(); ++i) level[i] = static_cast<char>('a' + i * 7 % 26);
  release::writeZipArchive(dir_ / "good.zip", {{"mirabo/level.dat", level}, {"mirabo/b.txt", "b"}});
  const std::string good = test::readFile(dir_ / "good.zip");
  std::string flipped = good;
  // Bytes 200 to 259 lie past the first local header's 30 fixed bytes and its 16-byte name.
  for (size_t i = 200; i < 260; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x33);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a zip", "plain text, not an archive"},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"without its last byte", good.substr(0, good.size() - 1)},
      {"damaged data", flipped},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    test::writeFile(dir_ / "bad.zip", c.bytes);
    std::wstring failure;
    EXPECT_FALSE(manager_.extractPackage(platform::toWindowsPath(dir_ / "bad.zip"), targetWin(), "mirabo", "game",
                                         &failure))
        << c.what;
    EXPECT_NE(failure.find(L"已损坏"), std::wstring::npos) << c.what << ": " << platform::toUtf8(failure);
  }
  std::wstring failure;
  EXPECT_FALSE(manager_.extractPackage(platform::toWindowsPath(dir_ / "missing.zip"), targetWin(), "mirabo", "game",
                                       &failure));
  // For a missing file only the presence of a message is checked, not its wording.
  EXPECT_FALSE(failure.empty());

  // Unpacked by several threads, damage in one entry is the outcome whichever thread meets it.
  std::vector<ZipEntryPlan> four;
  // Four equal entries with a total far below 8 MiB. Since 3 threads are asked for, the count is
  // not cut by size, and runs are shared.
  for (const char* name : {"mirabo/a.dat", "mirabo/b.dat", "mirabo/c.dat", "mirabo/d.dat"}) four.push_back({name, level});
  release::writeZipArchive(dir_ / "four.zip", four);
  std::string damaged = test::readFile(dir_ / "four.zip");
  // The first occurrence is the name in c's local header, since local headers come before the
  // central directory. The damage thus falls in c's data, which any of the threads may meet.
  const size_t header = damaged.find("mirabo/c.dat");
  ASSERT_NE(header, std::string::npos);
  for (size_t i = header + 200; i < header + 260; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x33);
  test::writeFile(dir_ / "four.zip", damaged);
  EXPECT_EQ(extractZip(platform::toWindowsPath(dir_ / "four.zip"), targetWin(), nullptr, 3), ZipExtractResult::Damaged);
}

}  // namespace
}  // namespace tl
