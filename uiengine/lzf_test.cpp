#include "uiengine/lzf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tl::ui {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(Lzf, RoundTripsEveryKindOfInput) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "<div class=\"row\" id=\"r" + std::to_string(i) + "\">item</div>\n";
  const struct {
    const char* name;
    std::vector<std::uint8_t> input;
    bool shrinks;
  } cases[] = {
      {"empty", {}, false},
      {"one byte", {0x41}, false},
      {"random", randomBytes(100000, 7), false},
      {"repetitive text", bytesOf(text), true},
      {"long run of one byte", std::vector<std::uint8_t>(70000, 0), true},
      {"run just over one reference", std::vector<std::uint8_t>(265, 'x'), true},
      {"pattern beyond the reference window", [] {
         auto block = randomBytes(9000, 3);
         auto twice = block;
         twice.insert(twice.end(), block.begin(), block.end());
         return twice;
       }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packed = lzfCompress(c.input);
    if (c.shrinks) {
      EXPECT_LT(packed.size(), c.input.size() / 4);
    }
    const auto unpacked = lzfDecompress(packed, c.input.size());
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(*unpacked, c.input);
  }
}

TEST(Lzf, DecodesTheFormatByHand) {
  // "abc" as a literal run, then a reference of length 6 at distance 3: "abcabcabc".
  const std::vector<std::uint8_t> packed{2, 'a', 'b', 'c', (4 << 5) | 0, 2};
  const auto out = lzfDecompress(packed, 9);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::string(out->begin(), out->end()), "abcabcabc");
}

TEST(Lzf, RejectsMalformedInputWithoutOverrun) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> input;
    std::size_t expanded;
  } cases[] = {
      {"literal run past the end of the input", {5, 'a', 'b'}, 6},
      {"reference before the start", {0, 'a', (1 << 5) | 0, 5}, 4},
      {"reference missing its distance byte", {0, 'a', (1 << 5)}, 4},
      {"long reference missing its length byte", {0, 'a', (7 << 5)}, 20},
      {"output longer than announced", {3, 'a', 'b', 'c', 'd'}, 3},
      {"reference running past the announced size", {0, 'a', (7 << 5) | 0, 200, 0}, 10},
      {"output shorter than announced", {1, 'a', 'b'}, 3},
      {"announced size for empty input", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(lzfDecompress(c.input, c.expanded).has_value());
  }
}

TEST(Lzf, RandomGarbageNeverCrashes) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    const auto garbage = randomBytes(1 + seed % 97, seed);
    const auto out = lzfDecompress(garbage, seed % 200);
    if (out) {
      EXPECT_EQ(out->size(), seed % 200);
    }
  }
}

}  // namespace
}  // namespace tl::ui
