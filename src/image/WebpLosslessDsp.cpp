// The lossless kernels without SSE2 (WebpLosslessDspSse2.cpp has their twins).
#include "image/WebpDsp.h"

namespace image::webp::portable {
namespace {

// Clip8 keeps the channel sum in 0..255 before it is moved to its byte position within the pixel.
inline uint32_t ClampedByte(int v, int shift) {
    return static_cast<uint32_t>(Clip8(v)) << shift;
}
// Works per channel: a + b - c, clamped. For one channel, 200 + 100 - 50 = 250 is kept, while 200
// + 100 - 10 = 290 is clamped to 255.
inline uint32_t ClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c) {
    return ClampedByte(Byte(a, 0) + Byte(b, 0) - Byte(c, 0), 0) |
           ClampedByte(Byte(a, 8) + Byte(b, 8) - Byte(c, 8), 8) |
           ClampedByte(Byte(a, 16) + Byte(b, 16) - Byte(c, 16), 16) |
           ClampedByte(Byte(a, 24) + Byte(b, 24) - Byte(c, 24), 24);
}
// The division truncates towards zero. With va = 10 and b = 13, this gives 10 + (-3) / 2 = 10 - 1
// = 9.
inline uint32_t ClampAddSubtractHalf(uint32_t a, uint32_t b) {
    auto half = [a, b](int shift) {
        const int va = Byte(a, shift);
        return ClampedByte(va + (va - Byte(b, shift)) / 2, shift);
    };
    return half(0) | half(8) | half(16) | half(24);
}

} // namespace

// top is the row above, so p[-1] and top[-1] must be readable. Each pixel uses p[i - 1] only after
// it is decoded, so the loop runs one pixel at a time.
void PredictClampFull(uint32_t* p, uint32_t count, uint32_t width) {
    const uint32_t* top = p - width;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t left = p[static_cast<ptrdiff_t>(i) - 1];
        p[i] =
            AddPixels(p[i], ClampAddSubtractFull(left, top[i], top[static_cast<ptrdiff_t>(i) - 1]));
    }
}

// The average of left and top is moved half its distance away from the top-left pixel, then added
// to the residual.
void PredictClampHalf(uint32_t* p, uint32_t count, uint32_t width) {
    const uint32_t* top = p - width;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t left = p[static_cast<ptrdiff_t>(i) - 1];
        p[i] = AddPixels(
            p[i], ClampAddSubtractHalf(Average2(left, top[i]), top[static_cast<ptrdiff_t>(i) - 1]));
    }
}

} // namespace image::webp::portable
