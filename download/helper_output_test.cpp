/*
 * Tests reading the helper's console output: summary and completion recognition, stripping of
 * terminal escapes, and cutting chunks into lines. The tables run each case under a trace name.
 * The last tests chain HelperLineSplitter into parseHelperLine over chunks cut at awkward places,
 * including inside an escape sequence. Expected speeds are the number times 1024, 1048576 or
 * 1073741824.
 */
#include "download/helper_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tl {
namespace {

// One parseHelperLine expectation; an empty progress means no summary should be recognised.
struct LineCase {
  const char* name;
  std::string line;
  std::optional<HelperProgress> progress;
  bool completed;
};

// Worked speeds: "2.5MiB" is 2.5 × 1048576 = 2621440, and "3B" becomes 3072 because any unit other
// than MiB or GiB counts 1024. "9000GiB" goes beyond 32 bits and is capped at 4294967295. A
// summary without ETA does not match. When a summary and the completion share a line, only the
// progress counts.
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
      // As the helper prints them on a terminal.
      {"coloured summary",
       "\x1b[35m[\x1b[0m#912c4d 1.0MiB/7.6MiB\x1b[36m(13%)\x1b[0m CN:1 DL:\x1b[32m517KiB\x1b[0m "
       "ETA:\x1b[33m13s\x1b[0m\x1b[35m]\x1b[0m\x1b[0m",
       HelperProgress{13, 517 * 1024}, false},
      {"coloured last summary, no ETA",
       "\x1b[35m[\x1b[0m#912c4d 7.0MiB/7.6MiB\x1b[36m(92%)\x1b[0m CN:1 DL:\x1b[32m896KiB\x1b[0m\x1b[35m]\x1b[0m",
       std::nullopt, false},
      {"coloured completion", "\x1b[1;32m(OK)\x1b[0m:download completed.", std::nullopt, true},
      {"line cleared first", "\x1b[2K\x1b[1G(OK):download completed.", std::nullopt, true},
      {"only the clearing spaces", std::string(199, ' '), std::nullopt, false},
      {"empty", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HelperLine parsed = parseHelperLine(c.line);
    // A missing or extra progress would make the field checks below meaningless, so the test stops
    // here.
    ASSERT_EQ(parsed.progress.has_value(), c.progress.has_value());
    if (c.progress) {
      EXPECT_EQ(parsed.progress->percent, c.progress->percent);
      EXPECT_EQ(parsed.progress->bytesPerSecond, c.progress->bytesPerSecond);
    }
    EXPECT_EQ(parsed.completed, c.completed);
  }
}

// Both lines exceed the 4096-character limit, so neither is searched, even though the second ends
// in the completion text.
TEST(ParseHelperLine, HugeLineIsIgnoredWithoutCrashing) {
  std::string line = "[#" + std::string(1 << 20, 'a');
  EXPECT_FALSE(parseHelperLine(line).progress);
  line = std::string(1 << 20, 'x') + "(OK):download completed.";
  EXPECT_FALSE(parseHelperLine(line).completed);
}

// Cases cover every sequence kind and cut-off form, and text outside escapes, including non-ASCII
// bytes, must come through byte for byte.
TEST(StripTerminalSequences, RemovesEscapeSequencesOnly) {
  const struct {
    const char* name;
    std::string line;
    std::string plain;
  } cases[] = {
      {"no escapes", "[#1 1MiB/10MiB(10%)] \xd6\xd0\xce\xc4 text", "[#1 1MiB/10MiB(10%)] \xd6\xd0\xce\xc4 text"},
      {"colours", "\x1b[1;32mNOTICE\x1b[0m done", "NOTICE done"},
      {"private and intermediate bytes", "a\x1b[?25lb\x1b[1 qc", "abc"},
      {"title up to BEL", "\x1b]0;aria2\aok", "ok"},
      {"title up to ESC and backslash", "\x1b]0;aria2\x1b\\ok", "ok"},
      {"short forms", "\x1b(Ba\x1b" "7b\x1b" "c", "ab"},
      {"cut off at the end", "text\x1b[3", "text"},
      {"lone escape at the end", "text\x1b", "text"},
      {"unterminated string", "a\x1b]0;title", "a"},
      {"control byte cuts a sequence short", "a\x1b[3\rb", "a\rb"},
      {"escape inside a sequence starts the next", "a\x1b[3\x1b[0mb", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In "a\x1b[3\rb", the carriage return cannot end a CSI sequence, so the sequence ends before
    // it and "\r" stays as text. In "a\x1b[3\x1b[0mb", the second escape ends the first sequence
    // and is then stripped as a sequence of its own.
    EXPECT_EQ(stripTerminalSequences(c.line), c.plain);
  }
}

// Chunks go in one by one; lines are what the callback received, and pending is the unterminated
// tail left over.
struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  std::string pending;
};

// "\r\n" gives one line because the empty piece between the two terminators is skipped. A piece
// with no terminator waits and is joined to the start of the next chunk.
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
    // A fresh splitter for each case, so no pending text leaks between cases.
    for (const auto& chunk : c.chunks) splitter.feed(chunk, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.pending(), c.pending);
  }
}

// A summary cut in the middle of its speed must be parsed once, as a whole.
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

// What the helper printed on a terminal (200 columns) for one download, in the chunks a read could give.
TEST(HelperLineSplitter, TerminalReadoutGivesEveryReportAndTheCompletion) {
  // The helper clears a 200-column line with a carriage return, 199 spaces and another carriage
  // return; the spaces become a line that parses to nothing.
  const std::string clear = "\r" + std::string(199, ' ') + "\r";
  // One cut falls between "\x1b[" and "33m"; the splitter joins them before stripping, so the
  // sequence is still removed whole.
  const std::vector<std::string> chunks = {
      "\n12/12 16:20:00 [\x1b[1;32mNOTICE\x1b[0m] Downloading 1 item(s)\n",
      clear + "\x1b[35m[\x1b[0m#912c4d 16KiB/7.6MiB\x1b[36m(0%)\x1b[0m CN:1 DL:\x1b[32m15KiB\x1b[0m ETA:\x1b[33m8m8s",
      "\x1b[0m\x1b[35m]\x1b[0m\x1b[0m",
      clear + "\x1b[35m[\x1b[0m#912c4d 1.0MiB/7.6MiB\x1b[36m(13%)\x1b[0m CN:1 DL:\x1b[32m517KiB\x1b[0m ETA:\x1b[",
      "33m13s\x1b[0m\x1b[35m]\x1b[0m\x1b[0m" + clear +
          "\x1b[35m[\x1b[0m#912c4d 7.0MiB/7.6MiB\x1b[36m(92%)\x1b[0m CN:1 DL:\x1b[32m896KiB\x1b[0m"
          "\x1b[35m]\x1b[0m\x1b[0m\r"
          "\n12/12 16:20:08 [\x1b[1;32mNOTICE\x1b[0m] Download complete: /tmp/out/big.bin.downloading\n\nDownload "
          "Results:\ngid   |stat|avg speed  |path/URI\n======+====+===========+====\n",
      "912c4d|\x1b[1;32mOK\x1b[0m  |   0.9MiB/s|/tmp/out/big.bin.downloading\n\nStatus Legend:\n(OK):download "
      "completed.\n",
  };
  HelperLineSplitter splitter;
  std::vector<int> percents;
  bool completed = false;
  for (const auto& chunk : chunks) {
    splitter.feed(chunk, [&](const std::string& line) {
      const HelperLine parsed = parseHelperLine(line);
      if (parsed.progress) percents.push_back(parsed.progress->percent);
      completed = completed || parsed.completed;
    });
  }
  // The 92% summary has no ETA, so only 0 and 13 are reported; completion comes from the
  // "(OK):download completed." line near the end.
  EXPECT_EQ(percents, (std::vector<int>{0, 13}));
  EXPECT_TRUE(completed);
  // The last chunk ends in a line feed, so nothing is left waiting.
  EXPECT_EQ(splitter.pending(), "");
}

}  // namespace
}  // namespace tl
