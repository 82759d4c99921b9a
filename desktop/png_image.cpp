/*
 * Decodes a PNG with libpng in two passes, each guarded by its own setjmp, into a bottom-up,
 * padded bitmap. The header pass copies size, depth, palette and tRNS data into plain structs and
 * sets transforms so every sample is one byte. The rows are then read top first into a buffer and
 * repacked into DecodedImage's stride-padded pixels, with an alpha plane, palette, transparent
 * index or colour as the colour type needs. ReadState frees libpng's structures on every return
 * from decodePng. The accessors read that layout back: indexAt unpacks indices, colourAt maps them
 * through the palette, and transparentAt combines the transparency sources.
 */
#include "desktop/png_image.h"

#include <algorithm>
#include <csetjmp>

#include <png.h>

namespace tl::desktop {
namespace {

// What the first pass learns about the file; plain data, so nothing needs unwinding when libpng jumps back.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  // The palette and alpha table are held in fixed arrays of 256, so counts are capped at 256 when
  // copied.
  png_color palette[256] = {};
  int paletteSize = 0;
  png_byte transAlpha[256] = {};
  int transCount = 0;
  png_color_16 transColour = {};
  bool hasTransColour = false;
  size_t rowBytes = 0;
};

void ignoreWarning(png_structp, png_const_charp) {}
// Any libpng error jumps back to the setjmp of the pass then running, which makes that pass return
// false.
void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Owns libpng's read state for the whole decode, outside the frames libpng jumps to.
struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs on every exit of decodePng, including the early returns after a failed pass, so no path
  // leaks libpng's structures.
  ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// First pass: signature, header chunks and the transforms that give one byte per sample. Only trivially
// destructible locals live here, as libpng may jump back to the setjmp below.
bool readHeader(png_structp png, png_infop info, std::FILE* file, PngHeader& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.bitDepth = png_get_bit_depth(png, info);
  header.colourType = png_get_color_type(png, info);

  png_colorp palette = nullptr;
  if (png_get_PLTE(png, info, &palette, &header.paletteSize) != 0 && palette != nullptr) {
    if (header.paletteSize > 256) header.paletteSize = 256;
    for (int i = 0; i < header.paletteSize; ++i) header.palette[i] = palette[i];
  } else {
    header.paletteSize = 0;
  }
  png_bytep transAlpha = nullptr;
  png_color_16p transColour = nullptr;
  if (png_get_tRNS(png, info, &transAlpha, &header.transCount, &transColour) != 0) {
    // A palette image takes per-entry alpha values; other colour types take one key colour.
    if (header.colourType == PNG_COLOR_TYPE_PALETTE && transAlpha != nullptr) {
      if (header.transCount > 256) header.transCount = 256;
      for (int i = 0; i < header.transCount; ++i) header.transAlpha[i] = transAlpha[i];
    } else if (transColour != nullptr) {
      header.transColour = *transColour;
      header.hasTransColour = true;
    }
  }
  // transCount is kept only for palette images, where it counts the per-entry alpha values.
  if (header.colourType != PNG_COLOR_TYPE_PALETTE) header.transCount = 0;

  // 16-bit samples become 8 bits, and depths below 8 unpack to one byte per pixel. Colour comes
  // out blue, green, red, and interlaced images are de-interlaced by png_read_image.
  if (header.bitDepth == 16) png_set_strip_16(png);
  if (header.bitDepth < 8) png_set_packing(png);
  if (header.colourType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  png_set_interlace_handling(png);
  // Needed so rowBytes reflects the transforms. A 10-pixel 2-bit row is 3 bytes before packing and
  // 10 after.
  png_read_update_info(png, info);
  header.rowBytes = png_get_rowbytes(png, info);
  return true;
}

// Second pass: every row, every interlace pass.
bool readRows(png_structp png, png_bytepp rows) {
  // This pass needs its own setjmp, because readHeader's frame has already returned.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

uint8_t to8Bits(png_uint_16 sample, int bitDepth) {
  // A 16-bit key keeps its high byte, so 0xABCD becomes 0xAB. Other depths pass through unchanged.
  return bitDepth == 16 ? static_cast<uint8_t>(sample >> 8) : static_cast<uint8_t>(sample);
}

int storedDepth(int pngDepth) {
  // 2-bit images are stored at 4 bits, since the bitmap holds only 1, 4 or 8.
  if (pngDepth == 1) return 1;
  if (pngDepth <= 4) return 4;
  return 8;
}

void storeIndex(DecodedImage& image, uint32_t x, uint32_t row, uint8_t index) {
  uint8_t* line = image.pixels.data() + row * image.stride();
  switch (image.bitsPerPixel) {
    // Bits are ORed in, so the row must start zeroed. At 1 bit, x = 10 sets byte 1, bit 5; at 4
    // bits, even x takes the high nibble.
    case 1: line[x / 8] |= static_cast<uint8_t>((index & 1) << (7 - x % 8)); break;
    case 4: line[x / 2] |= static_cast<uint8_t>((index & 0x0F) << (x % 2 == 0 ? 4 : 0)); break;
    default: line[x] = index; break;
  }
}

}  // namespace

uint32_t DecodedImage::indexAt(uint32_t x, uint32_t y) const {
  const uint8_t* line = pixels.data() + y * stride();
  switch (bitsPerPixel) {
    // Mirrors storeIndex, so values read back are the indices written, with y counted from the
    // bottom row.
    case 1: return (line[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
    default: return line[x];
  }
}

std::array<uint8_t, 3> DecodedImage::colourAt(uint32_t x, uint32_t y) const {
  if (bitsPerPixel == 24) {
    const uint8_t* p = pixels.data() + y * stride() + x * 3;
    return {p[0], p[1], p[2]};
  }
  const uint32_t index = indexAt(x, y);
  // An index beyond the palette reads as black.
  if (index >= palette.size()) return {0, 0, 0};
  return {palette[index][0], palette[index][1], palette[index][2]};
}

bool DecodedImage::transparentAt(uint32_t x, uint32_t y) const {
  // The alpha plane is checked first. Palette images then check per-entry alpha and finally the
  // key index, compared by colour, so any entry with the key's colour also counts as transparent.
  if (!alpha.empty() && alpha[static_cast<size_t>(y) * width + x] == 0) return true;
  if (bitsPerPixel == 24) return transparentColour && colourAt(x, y) == *transparentColour;
  const uint32_t index = indexAt(x, y);
  if (paletteHasAlpha && index < palette.size() && palette[index][3] == 0) return true;
  if (transparentIndex && *transparentIndex < palette.size()) {
    const auto& key = palette[*transparentIndex];
    return colourAt(x, y) == std::array<uint8_t, 3>{key[0], key[1], key[2]};
  }
  return false;
}

std::optional<DecodedImage> decodePng(std::FILE* file) {
  if (file == nullptr) return std::nullopt;
  ReadState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
  if (state.png == nullptr) return std::nullopt;
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) return std::nullopt;

  PngHeader header;
  if (!readHeader(state.png, state.info, file, header)) return std::nullopt;

  DecodedImage image;
  image.width = header.width;
  image.height = header.height;
  // The number of one-byte samples per pixel after the transforms; the last is alpha when there is
  // one.
  int samples = 1;
  switch (header.colourType) {
    case PNG_COLOR_TYPE_RGB: image.bitsPerPixel = 24; samples = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: image.bitsPerPixel = 24; samples = 4; break;
    case PNG_COLOR_TYPE_PALETTE: image.bitsPerPixel = storedDepth(header.bitDepth); break;
    case PNG_COLOR_TYPE_GRAY: image.bitsPerPixel = storedDepth(header.bitDepth); break;
    // Grey with alpha is stored as an 8-bit index into a grey palette, and the alpha goes to the
    // separate plane.
    case PNG_COLOR_TYPE_GRAY_ALPHA: image.bitsPerPixel = 8; samples = 2; break;
    default: return std::nullopt;
  }
  if (image.width == 0 || image.height == 0) return std::nullopt;
  // 64-bit arithmetic keeps huge headers from wrapping. 65535 × 65535 at 24 bits is 12,884,508,675
  // bytes, far over the limit.
  const uint64_t pixelBytes = static_cast<uint64_t>(image.width) * image.height * image.bitsPerPixel / 8;
  if (pixelBytes > kMaxImageBytes) return std::nullopt;
  // The transforms above give exactly one byte per sample; anything else is not an image we understand.
  if (header.rowBytes != static_cast<size_t>(image.width) * samples) return std::nullopt;

  // libpng fills this buffer top row first; the loop at the end flips the rows into place.
  std::vector<uint8_t> buffer(header.rowBytes * image.height);
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = buffer.data() + y * header.rowBytes;
  if (!readRows(state.png, rows.data())) return std::nullopt;

  // Zeroed because storeIndex only ORs bits in.
  image.pixels.assign(image.stride() * image.height, 0);
  const bool withAlpha = header.colourType == PNG_COLOR_TYPE_RGB_ALPHA || header.colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (withAlpha) image.alpha.assign(static_cast<size_t>(image.width) * image.height, 0);

  if (header.colourType == PNG_COLOR_TYPE_PALETTE) {
    // The palette is sized to the stored depth, so a 2-bit file gets 16 entries. Entries beyond
    // the file's palette stay black, and the colours are stored blue, green, red.
    image.palette.assign(size_t{1} << image.bitsPerPixel, {0, 0, 0, 0});
    for (int i = 0; i < header.paletteSize && i < static_cast<int>(image.palette.size()); ++i) {
      image.palette[i] = {header.palette[i].blue, header.palette[i].green, header.palette[i].red, 0};
    }
    // A single tRNS entry makes index 0 the transparent index rather than switching on per-entry
    // alpha.
    if (header.transCount == 1) {
      image.transparentIndex = 0;
    } else if (header.transCount > 1) {
      image.paletteHasAlpha = true;
      for (size_t i = 0; i < image.palette.size(); ++i) {
        // Entries without a tRNS value are opaque (255).
        image.palette[i][3] = static_cast<int>(i) < header.transCount ? header.transAlpha[i] : 255;
      }
    }
  } else if (header.colourType == PNG_COLOR_TYPE_GRAY || header.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    image.palette.assign(size_t{1} << image.bitsPerPixel, {0, 0, 0, 0});
    // Grey below 8 bits spreads 2^depth levels over 0 to 255: 2-bit gives 0, 85, 170, 255. 8-bit,
    // stripped 16-bit and grey-with-alpha use all 256 levels.
    const int levels = header.colourType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8 ? 1 << header.bitDepth : 256;
    for (int i = 0; i < levels; ++i) {
      const auto level = static_cast<uint8_t>(i * 255 / (levels - 1));
      image.palette[i] = {level, level, level, 0};
    }
    // Indices are the raw grey samples, so the key grey is also an index. Only a 16-bit key needs
    // narrowing to its high byte.
    if (header.hasTransColour) image.transparentIndex = to8Bits(header.transColour.gray, header.bitDepth);
  } else if (header.hasTransColour) {
    image.transparentColour = std::array<uint8_t, 3>{to8Bits(header.transColour.blue, header.bitDepth),
                                                     to8Bits(header.transColour.green, header.bitDepth),
                                                     to8Bits(header.transColour.red, header.bitDepth)};
  }

  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* source = rows[y];
    // The source rows are top first, while DecodedImage stores the bottom row first.
    const uint32_t row = image.height - 1 - y;  // stored bottom row first
    uint8_t* target = image.pixels.data() + row * image.stride();
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* sample = source + static_cast<size_t>(x) * samples;
      if (image.bitsPerPixel == 24) {
        std::copy_n(sample, 3, target + x * 3);
      } else {
        // Clamps the index to the stored depth; for example, 8-bit grey allows up to 255.
        const uint32_t limit = (1u << image.bitsPerPixel) - 1;
        storeIndex(image, x, row, static_cast<uint8_t>(std::min<uint32_t>(sample[0], limit)));
      }
      // Alpha is the last sample of each pixel and is placed in the plane's flipped row, like the
      // pixel.
      if (withAlpha) image.alpha[static_cast<size_t>(row) * image.width + x] = sample[samples - 1];
    }
  }
  return image;
}

}  // namespace tl::desktop
