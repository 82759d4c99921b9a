/*
 * Checks segment planning and the resume file format against fixed numbers and a fixed JSON text.
 * The planning cases cover size classes, processor counts, servers without ranges and files with
 * fewer bytes than segments. The resume tests write and read a real file under a temporary
 * directory with a non-ASCII name. They also alter a known-good text to exercise each rejection
 * rule, and check that segments appended out of order are written sorted and that the segment
 * limit holds.
 */
#include "download/download_state.h"

#include <gtest/gtest.h>

#include "platform/drives.h"
#include "tests/support/temp_dir.h"

namespace tl {
namespace {

// One planning case: the inputs to planSegments and the expected start and length of each segment,
// in order.
struct PlanCase {
  const char* name;
  uint64_t size;
  bool ranges;
  unsigned processors;
  std::vector<uint64_t> starts;
  std::vector<uint64_t> lengths;
};

TEST(SegmentPlan, SplitsBySizeClassAndProcessorCount) {
  constexpr uint64_t GiB = 1073741824;
  // 1 GiB / 9 is 119304647 with remainder 1, so the last of nine segments takes 119304648; one
  // byte less falls in the small class and splits into three exact parts of 357913941. Two bytes
  // over three segments gives parts of 0 and a last segment of 2.
  const std::vector<PlanCase> cases = {
      {"1000 bytes on 4 processors", 1000, true, 4, {0, 333, 666}, {333, 333, 334}},
      {"1 GiB on 16 processors", GiB, true, 16,
       {0, 119304647, 238609294, 357913941, 477218588, 596523235, 715827882, 835132529, 954437176},
       {119304647, 119304647, 119304647, 119304647, 119304647, 119304647, 119304647, 119304647, 119304648}},
      {"one byte under 1 GiB on 16 processors", GiB - 1, true, 16, {0, 357913941, 715827882},
       {357913941, 357913941, 357913941}},
      {"1 processor", 1000, true, 1, {0}, {1000}},
      {"0 processors counts as 2", 1000, true, 0, {0, 500}, {500, 500}},
      {"server without ranges", 1000, false, 8, {0}, {1000}},
      {"fewer bytes than segments", 2, true, 4, {0, 0, 0}, {0, 0, 2}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = planSegments(L"D:\\Games\\pkg.zip", c.size, c.ranges, c.processors);
    ASSERT_EQ(plan.size(), c.starts.size());
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].start, c.starts[i]);
      EXPECT_EQ(plan[i].length, c.lengths[i]);
      EXPECT_EQ(plan[i].seek, 0u);
      EXPECT_FALSE(plan[i].bFinished);
      // bRange follows the ranges flag, since only the no-range path clears it.
      EXPECT_EQ(plan[i].bRange, c.ranges);
      EXPECT_EQ(plan[i].tmp, "D:\\Games\\pkg.zip_id_" + std::to_string(i));
    }
  }
}

// Three segments of 333, 333 and 334 bytes: the first complete, the second 120 bytes in, the third
// untouched.
DownloadState exampleState() {
  DownloadState state;
  state.supportResume = true;
  state.size = 1000;
  state.url = "...";
  state.dst = L"D:\\Games\\pkg.zip";
  state.range = planSegments(state.dst, state.size, true, 4);
  state.range[0].bFinished = true;
  state.range[0].seek = 333;
  state.range[1].seek = 120;
  return state;
}

TEST(ResumeFile, MatchesTheDocumentedExampleByteForByte) {
  // Members in ascending name order with no spaces and backslashes escaped; there is no validator
  // member because it is empty.
  const std::string expected =
      R"({"dst":"D:\\Games\\pkg.zip","range":[{"bFinished":true,"bRange":true,"length":333,"seek":333,"start":0,)"
      R"("tmp":"D:\\Games\\pkg.zip_id_0"},{"bFinished":false,"bRange":true,"length":333,"seek":120,"start":333,)"
      R"("tmp":"D:\\Games\\pkg.zip_id_1"},{"bFinished":false,"bRange":true,"length":334,"seek":0,"start":666,)"
      R"("tmp":"D:\\Games\\pkg.zip_id_2"}],"size":1000,"supportResume":true,"url":"..."})";
  EXPECT_EQ(resumeFileText(exampleState()), expected);
}

TEST(ResumeFile, RoundTripsThroughTheFileWithNonAsciiDestination) {
  test::TempDir dir;
  // A destination under a directory with a non-ASCII name exercises the encoding conversions of
  // dst and tmp in both directions.
  const std::wstring dst = platform::toWindowsPath(dir.path() / std::filesystem::u8path("游戏")) + L"\\pkg.zip";
  DownloadState state = exampleState();
  state.dst = dst;
  state.range = planSegments(dst, 1000, true, 4);
  state.range[1].seek = 120;
  state.validator = R"("5f1c-3e8")";
  // The temporary file must exist, or readResumeFile would reset the seek values checked below.
  test::writeFile(dir.path() / std::filesystem::u8path("游戏") / "pkg.zip.downloading", std::string(1000, '\0'));
  ASSERT_TRUE(writeResumeFile(resumeFilePath(dst), state));
  // The raw bytes are searched for the UTF-8 form of the directory name.
  EXPECT_NE(test::readFile(dir.path() / std::filesystem::u8path("游戏") / "pkg.zip.cfg").find("游戏"), std::string::npos) << "stored as UTF-8";

  DownloadState loaded;
  ASSERT_TRUE(readResumeFile(resumeFilePath(dst), loaded));
  EXPECT_EQ(loaded.dst, dst);
  EXPECT_EQ(loaded.url, "...");
  EXPECT_EQ(loaded.validator, state.validator);
  ASSERT_EQ(loaded.range.size(), 3u);
  EXPECT_EQ(loaded.range[1].seek, 120u);
  EXPECT_EQ(loaded.range[1].tmp, state.range[1].tmp);

  // Without the temporary file the plan stays and every segment starts over.
  std::filesystem::remove(dir.path() / std::filesystem::u8path("游戏") / "pkg.zip.downloading");
  ASSERT_TRUE(readResumeFile(resumeFilePath(dst), loaded));
  ASSERT_EQ(loaded.range.size(), 3u);
  for (const range_info& segment : loaded.range) {
    EXPECT_EQ(segment.seek, 0u);
    EXPECT_FALSE(segment.bFinished);
  }
  // The plan itself survives the reset.
  EXPECT_EQ(loaded.range[2].start, 666u);
}

TEST(ResumeFile, RejectsTextItCannotTrust) {
  const std::string good = resumeFileText(exampleState());
  // Replaces the first occurrence only; each case changes one detail of the known-good text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // -333 parses as a signed integer, which readUnsigned refuses; start 667 leaves a gap after 666;
  // seek 334 passes the second segment's length of 333; size 999 leaves 333 bytes for a last
  // segment of 334.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated in the middle", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"not an object", "[1,2,3]"},
      {"missing size", replaced("\"size\":1000,", "")},
      {"size as text", replaced("\"size\":1000", "\"size\":\"1000\"")},
      {"supportResume as number", replaced("\"supportResume\":true", "\"supportResume\":1")},
      {"segment without seek", replaced("\"seek\":120,", "")},
      {"negative start", replaced("\"start\":333", "\"start\":-333")},
      {"gap between segments", replaced("\"start\":666", "\"start\":667")},
      {"position past the segment", replaced("\"seek\":120", "\"seek\":334")},
      {"segments longer than the file", replaced("\"size\":1000", "\"size\":999")},
      {"validator as number", replaced(R"("url":"...")", R"("url":"...","validator":7)")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    DownloadState out;
    EXPECT_FALSE(parseResumeFileText(text, out));
  }
  DownloadState out;
  EXPECT_TRUE(parseResumeFileText(good, out));
  EXPECT_TRUE(parseResumeFileText(replaced(R"("url":"...")", R"("url":"https://elsewhere/x")"), out))
      << "the recorded URL is carried along, not checked";
  // The validator is an extra member: the documented members alone still make a whole file, and with it the
  // text keeps the documented members unchanged for readers that skip it.
  EXPECT_TRUE(out.validator.empty());
  DownloadState withValidator = exampleState();
  withValidator.validator = "Tue, 01 Dec 2026 10:00:00 GMT";
  const std::string text = resumeFileText(withValidator);
  // In ascending name order, validator lands right after url, so the rest of the text is
  // unchanged.
  EXPECT_EQ(text, replaced(R"("url":"...")", R"("url":"...","validator":"Tue, 01 Dec 2026 10:00:00 GMT")"));
  ASSERT_TRUE(parseResumeFileText(text, out));
  EXPECT_EQ(out.validator, withValidator.validator);
}

TEST(ResumeFile, SegmentsAddedBySplittingAreWrittenInFileOrder) {
  // The second segment's second half, taken over by another connection, is kept at the end of the list in
  // memory; the file still lists the segments as they tile the file.
  DownloadState state = exampleState();
  // The second segment, 333 to 666, is split at 500: it keeps 167 bytes and the copy takes 166, so
  // together they still tile the file.
  range_info half = state.range[1];
  half.start = 500;
  half.length = 166;
  half.seek = 0;
  half.tmp = "D:\\Games\\pkg.zip_id_3";
  state.range[1].length = 167;
  state.range.push_back(half);
  DownloadState loaded;
  ASSERT_TRUE(parseResumeFileText(resumeFileText(state), loaded));
  ASSERT_EQ(loaded.range.size(), 4u);
  const std::vector<uint64_t> starts = {loaded.range[0].start, loaded.range[1].start, loaded.range[2].start,
                                        loaded.range[3].start};
  // parseResumeFileText keeps file order, so the split-off half comes back third rather than last.
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 333, 500, 666}));
  EXPECT_EQ(loaded.range[2].tmp, half.tmp);

  // Splitting stops at kMaxSegments; a file claiming more is not one of ours.
  DownloadState many;
  many.supportResume = true;
  // 33 one-byte segments tiling 33 bytes have valid positions and are refused only for their
  // count; one fewer is accepted.
  many.size = kMaxSegments + 1;
  many.dst = L"D:\\pkg.zip";
  many.range = std::vector<range_info>(kMaxSegments + 1);
  for (size_t i = 0; i < many.range.size(); ++i) {
    many.range[i].start = i;
    many.range[i].length = 1;
    many.range[i].tmp = segmentName(many.dst, i);
  }
  EXPECT_FALSE(parseResumeFileText(resumeFileText(many), loaded));
  many.range.pop_back();
  many.size = kMaxSegments;
  EXPECT_TRUE(parseResumeFileText(resumeFileText(many), loaded));
}

TEST(ResumeFile, MissingFileIsNotLoaded) {
  DownloadState out;
  // The empty path is refused before any filesystem call.
  EXPECT_FALSE(readResumeFile(L"", out));
  EXPECT_FALSE(readResumeFile(L"C:\\nowhere\\pkg.zip.cfg", out));
}

}  // namespace
}  // namespace tl
