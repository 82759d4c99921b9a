#pragma once
// Writes a decoded image as a Windows icon file holding that one image: a bitmap with its transparency mask
// when both sides are at most 255 pixels, otherwise an embedded PNG stream. Any thread may call it.
#include <optional>
#include <string>

#include "desktop/png_image.h"

namespace tl::desktop {

// The icon's bits per pixel: 32 for colour with an alpha plane, otherwise the image's own.
int iconBitsPerPixel(const DecodedImage& image);

// The whole file; nothing when the PNG stream of a large image cannot be made.
std::optional<std::string> encodeIco(const DecodedImage& image);

// The PNG stream of a large icon: colour, plus alpha when the image has any transparency.
std::optional<std::string> encodePngStream(const DecodedImage& image);

}  // namespace tl::desktop
