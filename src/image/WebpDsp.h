#pragma once
// The kernels of the WebP decoder: the inner loops over a run of pixels, a block or an
// edge. Each is defined twice, portable in Webp*Dsp.cpp (namespace portable) and with
// SSE2 in Webp*DspSse2.cpp (namespace sse2, built wherever the compiler targets x86);
// as libwebp does, the set a decode uses is chosen once at run time from what the
// processor has, so both sets are built and tested on every x86 machine. Internal to the
// decoder.
#include "image/WebpCommon.h"

#include <cstdint>
#include <span>
#include <vector>

namespace image::webp {

// ---------------------------------------------------------------------------------------------
// Lossless: pixels are ARGB words whose channels add byte by byte, without carries.

inline uint32_t AddPixels(uint32_t a, uint32_t b) {
    return (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u) |
           (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu);
}
inline uint32_t Average2(uint32_t a, uint32_t b) {
    return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b);
}
inline int Byte(uint32_t v, int shift) {
    return static_cast<int>((v >> shift) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Lossy

struct TFilterParams {
    int limit = 0;        // edge limit of inner edges; 0: no filtering
    int interior = 0;     // interior limit
    int hevThreshold = 0; // high edge variance threshold
    bool inner = false;   // filter the edges inside the macroblock
};

enum class TEdge { Simple, Macroblock, Subblock };

// YUV to RGBA a line at a time. Luma rows are padded to whole runs of this many pixels
// (see TVp8Decoder::Decode), so that the conversion never reads past them.
constexpr int RgbRun = 32;

// The kernels, declared once for both sets (see WebpKernels.inc for what each does).
namespace portable {
#include "image/WebpKernels.inc"
} // namespace portable
#if IMAGE_WEBP_SSE2
namespace sse2 {
#include "image/WebpKernels.inc"
} // namespace sse2
#endif

// One set of kernels, as pointers, so that a decode calls the set chosen for this
// processor without knowing which it is.
struct TDspKernels {
    const char* name;
    void (*PredictClampFull)(uint32_t* p, uint32_t count, uint32_t width);
    void (*PredictClampHalf)(uint32_t* p, uint32_t count, uint32_t width);
    void (*AddInverseDct)(const int16_t* in, uint8_t* dst, int stride);
    void (*PredictTrueMotion16)(uint8_t* dst, int stride);
    void (*PredictTrueMotion8)(uint8_t* dst, int stride);
    void (*FilterLuma)(uint8_t* p, int stride, bool vertical, TEdge kind, const TFilterParams& f,
                       int limit);
    void (*FilterChroma)(uint8_t* u, uint8_t* v, int stride, bool vertical, TEdge kind,
                         const TFilterParams& f, int limit);
    void (*BlendChroma)(const uint8_t* nearRow, const uint8_t* farRow, int chromaWidth,
                        std::vector<uint16_t>& blend);
    void (*LineToRgba)(const uint8_t* y, const uint16_t* blendU, const uint16_t* blendV,
                       uint32_t width, uint8_t* out);
};

// Every set built into this program that this processor can run, the portable one
// first; the last is the fastest.
std::span<const TDspKernels* const> AvailableKernels();

// The set decodes use: the fastest this processor runs, chosen on first use.
const TDspKernels& Kernels();

} // namespace image::webp
