#include "download/helper_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tl {
namespace {

struct LineCase {
  const char* name;
  std::string line;
  std::optional<HelperProgress> progress;
  bool completed;
};

TEST(ParseHelperLine, RecognisesSummaryAndCompletionLines) {
  const std::vector<LineCase> cases = {
      {"summary in MiB", "[#2089b0 12MiB/100MiB(12%) CN:5 DL:2.5MiB ETA:35s]", HelperProgress{12, 2621440}, false},
      {"GiB", "[#1 3.1GiB/4.0GiB(77%) CN:5 DL:1.5GiB ETA:1s]", HelperProgress{77, 1610612736}, false},
      {"KiB counts 1024", "[#1 1MiB/10MiB(10%) CN:1 DL:800KiB ETA:12s]", HelperProgress{10, 800 * 1024}, false},
      {"B also counts 1024", "[#1 1MiB/10MiB(10%) CN:1 DL:3B ETA:1h2m]", HelperProgress{10, 3 * 1024}, false},
      {"no speed", "[#1 0B/10MiB(0%) CN:1 DL:0B ETA:59m]", HelperProgress{0, 0}, false},
      {"anywhere in the line", "12/12 16:02:15 [#abc 5.1MiB/28MiB(17%) CN:1 DL:2.5MiB ETA:9s] tail",
       HelperProgress{17, 2621440}, false},
      {"speed beyond 32 bits is capped", "[#1 1GiB/9GiB(11%) CN:5 DL:9000GiB ETA:1s]", HelperProgress{11, 4294967295u},
       false},
      {"completion", "(OK):download completed.", std::nullopt, true},
      {"completion among other text", "Status Legend: (OK):download completed. done", std::nullopt, true},
      {"progress and completion: progress only",
       "[#1 9MiB/10MiB(90%) CN:1 DL:1MiB ETA:1s] (OK):download completed.", HelperProgress{90, 1048576}, false},
      {"no ETA (last summary)", "[#f8baa4 25MiB/28MiB(88%) CN:1 DL:4.1MiB]", std::nullopt, false},
      {"unknown total", "[#1 1MiB/0B CN:1 DL:1MiB]", std::nullopt, false},
      {"error legend", "(ERR):error occurred.", std::nullopt, false},
      {"translated completion", "(OK):Herunterladen abgeschlossen.", std::nullopt, false},
      {"completion without dot", "(OK):download completed", std::nullopt, false},
      {"empty", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HelperLine parsed = parseHelperLine(c.line);
    ASSERT_EQ(parsed.progress.has_value(), c.progress.has_value());
    if (c.progress) {
      EXPECT_EQ(parsed.progress->percent, c.progress->percent);
      EXPECT_EQ(parsed.progress->bytesPerSecond, c.progress->bytesPerSecond);
    }
    EXPECT_EQ(parsed.completed, c.completed);
  }
}

TEST(ParseHelperLine, HugeLineIsIgnoredWithoutCrashing) {
  std::string line = "[#" + std::string(1 << 20, 'a');
  EXPECT_FALSE(parseHelperLine(line).progress);
  line = std::string(1 << 20, 'x') + "(OK):download completed.";
  EXPECT_FALSE(parseHelperLine(line).completed);
}

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  std::string pending;
};

TEST(HelperLineSplitter, CutsChunksIntoLines) {
  const std::vector<SplitCase> cases = {
      {"one line", {"abc\n"}, {"abc"}, ""},
      {"carriage return and line feed make one line", {"abc\r\ndef\r\n"}, {"abc", "def"}, ""},
      {"carriage returns alone", {"[#1 1%]\r[#1 2%]\r"}, {"[#1 1%]", "[#1 2%]"}, ""},
      {"empty lines skipped", {"\n\n\r\nx\n\n"}, {"x"}, ""},
      {"line split across two reads",
       {"[#1 1MiB/10MiB(10%) CN:1 DL:1", ".5MiB ETA:6s]\r"},
       {"[#1 1MiB/10MiB(10%) CN:1 DL:1.5MiB ETA:6s]"},
       ""},
      {"split across three reads", {"ab", "cd", "ef\nrest"}, {"abcdef"}, "rest"},
      {"terminator opens the next chunk", {"abc", "\ndef\n"}, {"abc", "def"}, ""},
      {"unterminated tail stays pending", {"abc\ndef"}, {"abc"}, "def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperLineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks) splitter.feed(chunk, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.pending(), c.pending);
  }
}

TEST(HelperLineSplitter, SplitSummaryGivesOneReport) {
  HelperLineSplitter splitter;
  std::vector<HelperProgress> reports;
  for (std::string chunk : {"[#1 1MiB/10MiB(10%) CN:1 DL:1", ".5MiB ETA:6s]\r"}) {
    splitter.feed(chunk, [&](const std::string& line) {
      if (auto progress = parseHelperLine(line).progress) reports.push_back(*progress);
    });
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].percent, 10);
  EXPECT_EQ(reports[0].bytesPerSecond, 1572864u);  // 1.5 * 1024 * 1024
}

}  // namespace
}  // namespace tl
