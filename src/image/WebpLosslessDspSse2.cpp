// The lossless kernels with SSE2 (WebpLosslessDsp.cpp has their portable twins).
#include "image/WebpDsp.h"

#if IMAGE_WEBP_SSE2
#include <emmintrin.h>

#include <cstddef>

namespace image::webp::sse2 {
namespace {

// Modes 12 and 13 clamp each channel, and each pixel waits for the one before it: with
// SSE2 the four channels of a pixel go together, in a few short steps.
inline __m128i Channels(uint32_t argb) { // the four bytes as 16-bit values
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(argb)), _mm_setzero_si128());
}
// Adds the prediction (clamped to bytes) to the residual: the pixel, as 16-bit values too.
inline __m128i AddToPixel(uint32_t& pixel, __m128i pred) {
    const __m128i sum =
        _mm_add_epi8(_mm_packus_epi16(pred, pred), _mm_cvtsi32_si128(static_cast<int>(pixel)));
    pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
    return _mm_unpacklo_epi8(sum, _mm_setzero_si128());
}

} // namespace

void PredictClampFull(uint32_t* p, uint32_t count, uint32_t width) {
    const uint32_t* top = p - width;
    __m128i left = Channels(p[-1]);
    for (uint32_t i = 0; i < count; ++i) {
        const __m128i gradient =
            _mm_sub_epi16(Channels(top[i]), Channels(top[static_cast<ptrdiff_t>(i) - 1]));
        left = AddToPixel(p[i], _mm_add_epi16(left, gradient));
    }
}
void PredictClampHalf(uint32_t* p, uint32_t count, uint32_t width) {
    const uint32_t* top = p - width;
    uint32_t left = p[-1];
    for (uint32_t i = 0; i < count; ++i) {
        const __m128i average = Channels(Average2(left, top[i]));
        const __m128i d = _mm_sub_epi16(average, Channels(top[static_cast<ptrdiff_t>(i) - 1]));
        // Half the difference, rounded towards zero.
        const __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
        AddToPixel(p[i], _mm_add_epi16(average, half));
        left = p[i];
    }
}

} // namespace image::webp::sse2

#endif
