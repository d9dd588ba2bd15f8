#pragma once
// What the stages of the WebP decoder share: their messages, the size check and small
// helpers. Internal to the decoder (namespace image::webp).
#include "image/WebpDecoder.h"

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define WEBP_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define WEBP_ALWAYS_INLINE inline
#endif

// The kernels' SSE2 twins (the *Sse2.cpp files) are built wherever the compiler targets
// a processor that may have SSE2 (every x86-64 does); the portable kernels are built
// everywhere, and which set runs is chosen at run time (WebpDsp.h).
#if defined(__SSE2__) || defined(_M_X64)
#define IMAGE_WEBP_SSE2 1
#else
#define IMAGE_WEBP_SSE2 0
#endif

namespace image::webp {

inline constexpr const char* BadContainer =
    "This WebP image is not valid because its chunks are damaged or in the wrong order.";
inline constexpr const char* BadLossless =
    "This WebP image is not valid because its lossless (VP8L) data is damaged.";
inline constexpr const char* BadLossy =
    "This WebP image is not valid because its lossy (VP8) data is damaged.";
inline constexpr const char* BadAlpha =
    "This WebP image is not valid because its alpha (ALPH) data is damaged.";

// Throws TWebpTooLarge beyond MaxWebpSide or MaxWebpBytes; called before anything is
// allocated for the image.
void CheckSize(uint32_t width, uint32_t height);

inline uint8_t Clip8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace image::webp
