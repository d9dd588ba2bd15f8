#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "image/PngDecoder.h"

namespace image {

// The largest icon side the program decodes: a bigger image is refused from its
// header, before anything is allocated (a 4096 x 4096 image takes 64 MiB).
inline constexpr uint32_t kMaxIconSide = 4096;

// The image scaled down to fit a boxSide x boxSide box, keeping its proportions
// (each side at least one pixel). Each output pixel is the average of the area
// of the image it covers, weighted by alpha, so transparent pixels do not darken
// edges. An image that already fits is returned as it is.
TImage FitIntoBox(TImage image, uint32_t boxSide);

// The image scaled up to fill a boxSide x boxSide box, keeping its proportions
// (its longer side becomes boxSide), as a launcher scales a small bitmap for a
// large slot: with a smooth cubic filter (Mitchell-Netravali) over premultiplied
// alpha, so edges neither darken nor show steps. An image that reaches the box on
// either side is returned as it is.
TImage ScaleUpToBox(TImage image, uint32_t boxSide);

// Decodes an icon bitmap, PNG or WebP by its signature (anything else goes to the PNG
// decoder, which refuses it); a side above kMaxIconSide is refused from the header,
// before the image is allocated. Throws the decoders' errors.
TImage DecodeIconBitmap(const uint8_t* data, size_t size);

} // namespace image
