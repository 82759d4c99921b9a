// PNG to icon conversion, checked with icotool: listed sizes and depths, and the same pixels extracted back.
#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "desktop/custom_game_icon.h"
#include "desktop/desktop_test_support.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace tl::desktop {
namespace {

using test::PngPicture;
using test::Rgba;

// The pixel an icon shows: colour, and alpha 0 or the source's alpha (bitmap icons keep 0/255 only below 32 bits).
using PixelFunction = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;

struct IconCase {
  std::string name;
  PngPicture png;
  std::string listing;  // what icotool -l prints for the one image
  PixelFunction expected;
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

PngPicture picture(uint32_t w, uint32_t h, int colourType, int depth, const std::function<std::vector<uint8_t>(uint32_t)>& row) {
  PngPicture s;
  s.width = w;
  s.height = h;
  s.colourType = colourType;
  s.bitDepth = depth;
  for (uint32_t y = 0; y < h; ++y) s.rows.push_back(row(y));
  return s;
}

// Packs one index or grey level per pixel into rows of the given depth (below 8 bits).
std::vector<uint8_t> packRow(uint32_t width, int depth, const std::function<int(uint32_t)>& value) {
  std::vector<uint8_t> row((width * depth + 7) / 8, 0);
  for (uint32_t x = 0; x < width; ++x) {
    const int bitOffset = 8 - depth - static_cast<int>((x * depth) % 8);
    row[x * depth / 8] |= static_cast<uint8_t>(value(x) << bitOffset);
  }
  return row;
}

uint8_t alphaOf(uint32_t x, uint32_t y) {
  const uint32_t k = (x + 3 * y) % 7;
  return k == 0 ? 0 : k == 1 ? 1 : static_cast<uint8_t>(40 * k);
}

std::vector<IconCase> cases() {
  std::vector<IconCase> out;
  // 64 x 64 RGBA: a 32-bit bitmap; alpha 0 masks the pixel, alpha 1 does not.
  out.push_back({"rgba64",
                 picture(64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                      [](uint32_t y) {
                        std::vector<uint8_t> r;
                        for (uint32_t x = 0; x < 64; ++x) {
                          r.insert(r.end(), {uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y), alphaOf(x, y)});
                        }
                        return r;
                      }),
                 "--width=64 --height=64 --bit-depth=32 --palette-size=0",
                 [](uint32_t x, uint32_t y) {
                   return std::array<uint8_t, 4>{uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y), alphaOf(x, y)};
                 }});
  // 48 x 48 RGB, interlaced: 24 bits, nothing masked.
  auto rgb = picture(48, 48, PNG_COLOR_TYPE_RGB, 8, [](uint32_t y) {
    std::vector<uint8_t> r;
    for (uint32_t x = 0; x < 48; ++x) r.insert(r.end(), {uint8_t(200 - x), uint8_t(y * 5), uint8_t(x + y)});
    return r;
  });
  rgb.interlaced = true;
  out.push_back({"rgb48", rgb, "--width=48 --height=48 --bit-depth=24 --palette-size=0",
                 [](uint32_t x, uint32_t y) {
                   return std::array<uint8_t, 4>{uint8_t(200 - x), uint8_t(y * 5), uint8_t(x + y), 255};
                 }});
  // 256 x 256 RGBA: too large for the directory's byte, so a PNG stream with width and height 0.
  out.push_back({"rgba256",
                 picture(256, 256, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                      [](uint32_t y) {
                        std::vector<uint8_t> r;
                        for (uint32_t x = 0; x < 256; ++x) {
                          r.insert(r.end(), {uint8_t(x), uint8_t(y), uint8_t(255 - x), uint8_t((x + y) % 256)});
                        }
                        return r;
                      }),
                 "--width=256 --height=256 --bit-depth=32 --palette-size=0",
                 [](uint32_t x, uint32_t y) {
                   return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), uint8_t(255 - x), uint8_t((x + y) % 256)};
                 }});
  // 2-bit palette with a tRNS table: stored at 4 bits; alpha 0 masks, a partial alpha shows opaque.
  auto palette = picture(20, 9, PNG_COLOR_TYPE_PALETTE, 2, [](uint32_t y) {
    return packRow(20, 2, [y](uint32_t x) { return static_cast<int>((x + y) % 4); });
  });
  palette.palette = {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}, {{10, 20, 30}}};
  palette.transAlpha = bytes({255, 0, 128});
  out.push_back({"palette2", palette, "--width=20 --height=9 --bit-depth=4 --palette-size=16",
                 [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
                   switch ((x + y) % 4) {
                     case 0: return {255, 0, 0, 255};
                     case 1: return {0, 0, 0, 0};
                     case 2: return {0, 0, 255, 255};
                     default: return {10, 20, 30, 255};
                   }
                 }});
  // 8-bit palette whose tRNS has one entry: index 0 is the transparent one, whatever alpha the entry gives.
  auto single = picture(9, 7, PNG_COLOR_TYPE_PALETTE, 8, [](uint32_t y) {
    std::vector<uint8_t> r;
    for (uint32_t x = 0; x < 9; ++x) r.push_back(uint8_t((x + y) % 3));
    return r;
  });
  single.palette = {{{9, 8, 7}}, {{100, 110, 120}}, {{250, 240, 230}}};
  single.transAlpha = bytes({200});
  out.push_back({"paletteSingleTrns", single, "--width=9 --height=7 --bit-depth=8 --palette-size=256",
                 [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
                   switch ((x + y) % 3) {
                     case 0: return {0, 0, 0, 0};
                     case 1: return {100, 110, 120, 255};
                     default: return {250, 240, 230, 255};
                   }
                 }});
  // 16-bit grey: an 8-bit grey palette of the high bytes.
  out.push_back({"grey16",
                 picture(33, 17, PNG_COLOR_TYPE_GRAY, 16,
                      [](uint32_t y) {
                        std::vector<uint8_t> r;
                        for (uint32_t x = 0; x < 33; ++x) r.insert(r.end(), {uint8_t(x * 7 + y), uint8_t(0xA5)});
                        return r;
                      }),
                 "--width=33 --height=17 --bit-depth=8 --palette-size=256",
                 [](uint32_t x, uint32_t y) {
                   const uint8_t g = uint8_t(x * 7 + y);
                   return std::array<uint8_t, 4>{g, g, g, 255};
                 }});
  // RGB with a tRNS colour: that colour is masked.
  auto keyed = picture(16, 16, PNG_COLOR_TYPE_RGB, 8, [](uint32_t y) {
    std::vector<uint8_t> r;
    for (uint32_t x = 0; x < 16; ++x) {
      if ((x + y) % 3 == 0) r.insert(r.end(), {1, 2, 3}); else r.insert(r.end(), {uint8_t(x * 9), 99, uint8_t(y)});
    }
    return r;
  });
  keyed.transColour = std::array<uint16_t, 3>{1, 2, 3};
  out.push_back({"rgbKeyed", keyed, "--width=16 --height=16 --bit-depth=24 --palette-size=0",
                 [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
                   if ((x + y) % 3 == 0) return {0, 0, 0, 0};
                   return {uint8_t(x * 9), 99, uint8_t(y), 255};
                 }});
  // 2-bit grey: levels 0, 85, 170, 255 in a 16-entry palette; a tRNS level masks its pixels.
  auto grey2 = picture(10, 10, PNG_COLOR_TYPE_GRAY, 2, [](uint32_t y) {
    return packRow(10, 2, [y](uint32_t x) { return static_cast<int>((x * y) % 4); });
  });
  grey2.transColour = std::array<uint16_t, 3>{3, 0, 0};
  out.push_back({"grey2", grey2, "--width=10 --height=10 --bit-depth=4 --palette-size=16",
                 [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
                   const uint8_t level = uint8_t(((x * y) % 4) * 85);
                   if (level == 255) return {0, 0, 0, 0};
                   return {level, level, level, 255};
                 }});
  // 1-bit grey: two entries.
  out.push_back({"grey1",
                 picture(13, 5, PNG_COLOR_TYPE_GRAY, 1,
                      [](uint32_t y) { return packRow(13, 1, [y](uint32_t x) { return static_cast<int>((x + y) % 2); }); }),
                 "--width=13 --height=5 --bit-depth=1 --palette-size=2",
                 [](uint32_t x, uint32_t y) {
                   const uint8_t g = (x + y) % 2 ? 255 : 0;
                   return std::array<uint8_t, 4>{g, g, g, 255};
                 }});
  // Grey with alpha: 8-bit palette; the alpha survives only as the mask.
  out.push_back({"greyAlpha",
                 picture(12, 12, PNG_COLOR_TYPE_GRAY_ALPHA, 8,
                      [](uint32_t y) {
                        std::vector<uint8_t> r;
                        for (uint32_t x = 0; x < 12; ++x) r.insert(r.end(), {uint8_t(x * 20), alphaOf(x, y)});
                        return r;
                      }),
                 "--width=12 --height=12 --bit-depth=8 --palette-size=256",
                 [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
                   if (alphaOf(x, y) == 0) return {0, 0, 0, 0};
                   const uint8_t g = uint8_t(x * 20);
                   return {g, g, g, 255};
                 }});
  return out;
}

class IconConversion : public testing::Test {
 protected:
  std::wstring iconPath(const std::string& name) { return L"C:\\icons\\" + std::wstring(name.begin(), name.end()) + L".ico"; }
  void SetUp() override { ASSERT_TRUE(platform::createDirectories(L"C:\\icons")); }
  tl::test::TempDir extracted_{"icotool-x"};
};

TEST_F(IconConversion, IcotoolListsAndExtractsTheSamePixels) {
  for (const IconCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::wstring path = iconPath(c.name);
    tl::test::writeFile(test::hostPath(path), test::encodePng(c.png));
    ASSERT_TRUE(ConvertPngToIco(path));
    const std::string host = test::hostPath(path).string();

    int status = 0;
    const std::string listing = test::run("icotool -l " + test::shellQuote(host), &status);
    ASSERT_EQ(status, 0) << listing;
    EXPECT_EQ(listing, "--icon --index=1 " + c.listing + "\n");

    const auto folder = extracted_ / c.name;
    std::filesystem::create_directories(folder);
    const std::string out = test::run("icotool -x -o " + test::shellQuote(folder.string()) + " " + test::shellQuote(host), &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::optional<Rgba> image = test::readPngAsRgba(files[0]);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, c.png.width);
    ASSERT_EQ(image->height, c.png.height);
    int mismatches = 0;
    for (uint32_t y = 0; y < image->height && mismatches < 5; ++y) {
      for (uint32_t x = 0; x < image->width && mismatches < 5; ++x) {
        const uint8_t* p = image->pixels.data() + (static_cast<size_t>(y) * image->width + x) * 4;
        const auto want = c.expected(x, y);
        // A fully transparent pixel has no colour to compare.
        const bool same = want[3] == 0 ? p[3] == 0 : std::equal(want.begin(), want.end(), p);
        if (!same) {
          ++mismatches;
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                        << " " << int(p[3]) << ", wanted " << int(want[0]) << " " << int(want[1]) << " "
                        << int(want[2]) << " " << int(want[3]);
        }
      }
    }
  }
}

// The exact layout of a bitmap icon: header, colour rows, then mask rows of whole 32-bit words.
TEST_F(IconConversion, BitmapIconLayout) {
  const IconCase c = cases()[0];
  const std::wstring path = iconPath("layout");
  tl::test::writeFile(test::hostPath(path), test::encodePng(c.png));
  ASSERT_TRUE(ConvertPngToIco(path));
  const std::string ico = tl::test::readFile(test::hostPath(path));
  ASSERT_EQ(ico.size(), 22u + 40 + 64 * 64 * 4 + 64 * 8);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(ico[at])) | uint32_t(uint8_t(ico[at + 1])) << 8 | uint32_t(uint8_t(ico[at + 2])) << 16 |
           uint32_t(uint8_t(ico[at + 3])) << 24;
  };
  EXPECT_EQ(u32(14), 40u + 64 * 64 * 4 + 64 * 8);  // image data size
  EXPECT_EQ(u32(18), 22u);                          // image data offset
  EXPECT_EQ(u32(22 + 8), 128u);                     // height doubled for the mask
  // Bottom row first: stored row 0 is PNG row 63. Pixel (0,63) has alpha 0 when (0 + 189) % 7 == 0.
  const size_t maskStart = 22 + 40 + 64 * 64 * 4;
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const bool bit = (uint8_t(ico[maskStart + (63 - y) * 8 + x / 8]) >> (7 - x % 8)) & 1;
      ASSERT_EQ(bit, alphaOf(x, y) == 0) << x << "," << y;
    }
  }
}

// Whatever arrives instead of a PNG gives no icon and leaves the file as it was.
TEST_F(IconConversion, MalformedTruncatedAndNonImageFilesGiveNoIcon) {
  const std::string good = test::encodePng(cases()[0].png);
  std::string badCrc = good;
  badCrc[good.size() / 2] = static_cast<char>(badCrc[good.size() / 2] ^ 0x5A);
  std::string huge = test::encodePng(picture(1, 1, PNG_COLOR_TYPE_RGB, 8, [](uint32_t) { return bytes({1, 2, 3}); }));
  // IHDR width and height (offsets 16 and 20) set to 20000 x 20000: 1.2 GB of pixels, refused before reading.
  for (int at : {16, 20}) {
    huge[at] = 0; huge[at + 1] = 0; huge[at + 2] = char(0x4E); huge[at + 3] = char(0x20);
  }
  const struct {
    std::string name;
    std::string bytes;
  } inputs[] = {
      {"empty", ""},
      {"errorPage", "<html><head><title>404 Not Found</title></head></html>"},
      {"signatureOnly", good.substr(0, 8)},
      {"headerOnly", good.substr(0, 33)},
      {"truncatedData", good.substr(0, good.size() / 2)},
      {"corruptedData", badCrc},
      {"hugeDimensions", huge},
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::wstring path = iconPath(input.name);
    tl::test::writeFile(test::hostPath(path), input.bytes);
    EXPECT_FALSE(ConvertPngToIco(path));
    EXPECT_EQ(tl::test::readFile(test::hostPath(path)), input.bytes);
  }
  EXPECT_FALSE(ConvertPngToIco(L"C:\\icons\\missing.ico"));
}

}  // namespace
}  // namespace tl::desktop
