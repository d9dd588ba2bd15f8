#pragma once
// The alpha (ALPH) chunk of a lossy WebP image. Internal to the WebP decoder.
#include <cstddef>
#include <cstdint>

namespace image::webp {

// Writes the alpha plane into every fourth byte of rgba (width * height pixels).
void DecodeAlpha(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* rgba);

} // namespace image::webp
