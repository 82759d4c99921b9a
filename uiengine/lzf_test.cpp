#include "uiengine/lzf.h"

#include <gtest/gtest.h>

#include <limits>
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

// Blocks written byte by byte from the format, so the decoder is checked against the format itself and not only
// against our own compressor.
TEST(Lzf, DecodesBlocksWrittenByHand) {
  const std::string pattern = "0123456789ABCDEFGHIJKLMNOPQRSTUV";  // 32 bytes: the longest literal run
  std::string repeated;
  while (repeated.size() < 296) repeated += pattern;
  repeated.resize(296);

  std::vector<std::uint8_t> window;  // 8192 literal bytes in runs of 32, then references reaching back 8192
  std::vector<std::uint8_t> windowText;
  for (int run = 0; run < 256; ++run) {
    window.push_back(31);
    for (int i = 0; i < 32; ++i) {
      const auto b = static_cast<std::uint8_t>((run * 32 + i) % 251);
      window.push_back(b);
      windowText.push_back(b);
    }
  }
  window.insert(window.end(), {0x3F, 0xFF});        // length 3, distance 8192 (distance bits all set)
  window.insert(window.end(), {0xFF, 0x00, 0xFF});  // long form: length 7 + 0 + 2, distance 8192
  for (std::size_t i = 0; i < 3; ++i) windowText.push_back(windowText[i]);      // from 8192 - 8192
  for (std::size_t i = 0; i < 9; ++i) windowText.push_back(windowText[3 + i]);  // from 8195 - 8192

  std::vector<std::uint8_t> longReference{31};
  longReference.insert(longReference.end(), pattern.begin(), pattern.end());
  longReference.insert(longReference.end(), {
      0xE0, 0xFF, 0x1F,  // long form: length 7 + 255 + 2 = 264 at distance 32, overlapping what it writes
      0xE1, 0x01, 0x27,  // long form: length 7 + 1 + 2 = 10 at distance 0x127 + 1 = 296 (the start)
      0x20, 0x00,        // length 3 at distance 1: a run of the last byte
      0x00, '!',         // a literal run of one byte
  });

  const struct {
    const char* name;
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {"short reference", {2, 'a', 'b', 'c', (4 << 5) | 0, 2}, bytesOf("abcabcabc")},
      {"long references and runs", longReference, bytesOf(repeated + "0123456789" + "999" + "!")},
      {"references at the farthest distance", window, windowText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = lzfDecompress(c.packed, c.expected.size());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected);
  }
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
      // The size is read from an archive: about 4 GiB announced must not be reserved before a byte is read.
      {"about 4 GiB announced for a few bytes", {0, 'a', (7 << 5) | 0, 255, 0}, 0xFFFFFFF0u},
      {"more announced than memory can hold", {0, 'a', (7 << 5) | 0, 255, 0},
       (std::numeric_limits<std::size_t>::max() >> 1) + 1},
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
