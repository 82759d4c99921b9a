/*
 * Builds a Windows icon file holding one image from a DecodedImage. When either side exceeds 255
 * pixels, encodeIco embeds the RGB or RGBA PNG stream that encodePngStream makes through libpng.
 * Otherwise it writes a 40-byte bitmap header, the palette, bottom-up colour rows and a 1-bit
 * transparency mask. A 6-byte header and one 16-byte directory entry pointing at offset 22 come
 * first, and every number is little-endian through put16 and put32. libpng errors jump back into
 * writeRows, and WriteState frees the libpng structs on every return path.
 */
#include "desktop/ico_file.h"

#include <algorithm>
#include <csetjmp>
#include <vector>

#include <png.h>

namespace tl::desktop {
namespace {

// The header plus the single directory entry is 22 bytes, which is also the image data's offset.
constexpr uint32_t kDirectorySize = 6 + 16;
constexpr uint32_t kBitmapHeaderSize = 40;

// Writes the low byte first, so 0x1234 becomes 0x34 0x12.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Any of these four forms of transparency gives the PNG stream an alpha channel.
bool hasTransparency(const DecodedImage& image) {
  return !image.alpha.empty() || image.paletteHasAlpha || image.transparentColour || image.transparentIndex;
}

void ignoreWarning(png_structp, png_const_charp) {}
// Errors longjmp to writeRows' setjmp, and warnings are dropped.
void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void appendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  // An exception must not unwind through libpng's C frames, so it becomes png_error, which jumps
  // back to writeRows.
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    png_error(png, "out of memory");
  }
}
void flushNothing(png_structp) {}

// libpng may jump back here; only trivially destructible locals.
bool writeRows(png_structp png, png_infop info, std::string* out, uint32_t width, uint32_t height, bool alpha,
               png_bytepp rows) {
  // setjmp sits in a function whose locals are all trivially destructible, so the jump skips no
  // destructors; any libpng error makes it return false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, appendToString, flushNothing);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

int iconBitsPerPixel(const DecodedImage& image) {
  // For example, a 24-bit image with an alpha plane gives 32, while palette and grey images keep
  // their own depth.
  return image.bitsPerPixel == 24 && !image.alpha.empty() ? 32 : image.bitsPerPixel;
}

std::optional<std::string> encodePngStream(const DecodedImage& image) {
  const bool alpha = hasTransparency(image);
  const size_t channels = alpha ? 4 : 3;
  // rows points into buffer, so buffer must outlive writeRows.
  std::vector<uint8_t> buffer(static_cast<size_t>(image.width) * image.height * channels);
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    // For height 256, output row 0 reads stored row 255.
    const uint32_t stored = image.height - 1 - y;  // PNG rows go top first
    uint8_t* row = buffer.data() + static_cast<size_t>(y) * image.width * channels;
    rows[y] = row;
    for (uint32_t x = 0; x < image.width; ++x) {
      const auto bgr = image.colourAt(x, stored);
      uint8_t* p = row + static_cast<size_t>(x) * channels;
      // colourAt gives blue, green, red; the bytes are swapped into PNG's RGB order.
      p[0] = bgr[2];
      p[1] = bgr[1];
      p[2] = bgr[0];
      if (!alpha) continue;
      // Transparency comes first, giving 0; then the alpha plane, then palette alpha, and
      // otherwise the pixel is opaque.
      if (image.transparentAt(x, stored)) {
        p[3] = 0;
      } else if (!image.alpha.empty()) {
        p[3] = image.alpha[static_cast<size_t>(stored) * image.width + x];
      } else if (image.paletteHasAlpha) {
        p[3] = image.palette[image.indexAt(x, stored)][3];
      } else {
        p[3] = 255;
      }
    }
  }
  WriteState state;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
  if (state.png == nullptr) return std::nullopt;
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) return std::nullopt;
  std::string out;
  if (!writeRows(state.png, state.info, &out, image.width, image.height, alpha, rows.data())) return std::nullopt;
  return out;
}

std::optional<std::string> encodeIco(const DecodedImage& image) {
  const int bits = iconBitsPerPixel(image);
  // The directory holds each side in one byte, so 256 and above cannot be written there.
  const bool large = image.width > 255 || image.height > 255;
  const size_t paletteEntries = image.bitsPerPixel <= 8 ? image.palette.size() : 0;

  std::string data;
  if (large) {
    auto stream = encodePngStream(image);
    if (!stream) return std::nullopt;
    data = std::move(*stream);
  } else {
    // A 32-bit row is width × 4 bytes, for example 256 for width 64; other depths copy the image's
    // own padded rows.
    const size_t colourStride = bits == 32 ? static_cast<size_t>(image.width) * 4 : image.stride();
    const size_t colourSize = colourStride * image.height;
    // Mask rows are padded to whole 32-bit words: width 20 gives 4 bytes and width 64 gives 8.
    const size_t maskStride = ((image.width + 31) / 32) * 4;
    data.reserve(kBitmapHeaderSize + 4 * paletteEntries + colourSize + maskStride * image.height);
    put32(data, kBitmapHeaderSize);
    put32(data, image.width);
    // The height is doubled because it covers both the colour rows and the mask rows, so 64
    // becomes 128.
    put32(data, image.height * 2);
    put16(data, 1);
    put16(data, static_cast<uint32_t>(bits));
    put32(data, 0);
    put32(data, static_cast<uint32_t>(colourSize));
    for (int i = 0; i < 4; ++i) put32(data, 0);
    for (size_t i = 0; i < paletteEntries; ++i) {
      // A transparent palette index is written as a zero entry, so masked pixels show black.
      if (image.transparentIndex && *image.transparentIndex == i) {
        put32(data, 0);
        continue;
      }
      for (uint8_t b : image.palette[i]) data.push_back(static_cast<char>(b));
    }
    for (uint32_t y = 0; y < image.height; ++y) {
      // Rows are copied in stored order, which is already the bottom-up order the bitmap needs.
      const uint8_t* row = image.pixels.data() + y * image.stride();
      if (bits != 32) {
        data.append(reinterpret_cast<const char*>(row), image.stride());
        continue;
      }
      for (uint32_t x = 0; x < image.width; ++x) {
        // Three BGR bytes from the 24-bit row, then that pixel's alpha byte.
        data.append(reinterpret_cast<const char*>(row + x * 3), 3);
        data.push_back(static_cast<char>(image.alpha[static_cast<size_t>(y) * image.width + x]));
      }
    }
    std::string mask(maskStride, '\0');
    for (uint32_t y = 0; y < image.height; ++y) {
      std::fill(mask.begin(), mask.end(), '\0');
      for (uint32_t x = 0; x < image.width; ++x) {
        // The leftmost pixel is the high bit, so x = 10 sets 0x20 in byte 1.
        if (image.transparentAt(x, y)) mask[x / 8] = static_cast<char>(mask[x / 8] | (1 << (7 - x % 8)));
      }
      data += mask;
    }
  }

  std::string out;
  out.reserve(kDirectorySize + data.size());
  put16(out, 0);  // reserved
  put16(out, 1);  // icon
  put16(out, 1);  // one image
  // A large image stores 0 here.
  out.push_back(static_cast<char>(large ? 0 : image.width));
  out.push_back(static_cast<char>(large ? 0 : image.height));
  // A 256-entry palette stores 0.
  out.push_back(static_cast<char>(paletteEntries & 0xFF));
  out.push_back(0);
  put16(out, 0);  // planes
  put16(out, static_cast<uint32_t>(bits));
  put32(out, static_cast<uint32_t>(data.size()));
  put32(out, kDirectorySize);
  out += data;
  return out;
}

}  // namespace tl::desktop
