#pragma once
// The kernels of the WebP decoder: the inner loops over a run of pixels, a block or an
// edge that x86-64 runs with SSE2. Each is defined twice, portable in Webp*Dsp.cpp and
// with SSE2 in Webp*DspSse2.cpp, and IMAGE_WEBP_SSE2 builds one of the two. Internal to
// the decoder.
#include "image/WebpCommon.h"

#include <cstdint>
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

// Lossless predictor modes 12 (the gradient left + top - top-left) and 13 (the average of
// left and top, moved half way from the top-left), both clamped per channel, added to a
// run of pixels of a row as PredictRun in WebpLossless.cpp does for the other modes.
void PredictClampFull(uint32_t* p, uint32_t count, uint32_t width);
void PredictClampHalf(uint32_t* p, uint32_t count, uint32_t width);

// ---------------------------------------------------------------------------------------------
// Lossy

// Adds the inverse DCT of in (raster order) to the 4x4 block at dst.
void AddInverseDct(const int16_t* in, uint8_t* dst, int stride);

// TrueMotion prediction of a 16x16 (luma) or 8x8 (chroma) block: each pixel is its
// column's pixel above plus its row's pixel to the left less the corner, clamped. The row
// above and the column to the left are in place around dst.
void PredictTrueMotion16(uint8_t* dst, int stride);
void PredictTrueMotion8(uint8_t* dst, int stride);

struct TFilterParams {
    int limit = 0;        // edge limit of inner edges; 0: no filtering
    int interior = 0;     // interior limit
    int hevThreshold = 0; // high edge variance threshold
    bool inner = false;   // filter the edges inside the macroblock
};

enum class TEdge { Simple, Macroblock, Subblock };

// One edge of 16 luma pixels; `vertical` edges separate columns. `p` is the first pixel
// after the edge.
void FilterLuma(uint8_t* p, int stride, bool vertical, TEdge kind, const TFilterParams& f,
                int limit);
// The same edge of 8 pixels in both chroma planes.
void FilterChroma(uint8_t* u, uint8_t* v, int stride, bool vertical, TEdge kind,
                  const TFilterParams& f, int limit);

// YUV to RGBA a line at a time. Luma rows are padded to whole runs of this many pixels
// (see TVp8Decoder::Decode), so that the conversion never reads past them.
constexpr int RgbRun = 32;

// Vertical blends (3 near + 1 far) of a chroma row at blend[1..], the edge samples
// repeated on both sides; blend holds whole runs, and what lies past the edge samples is
// never used for a pixel of the image.
void BlendChroma(const uint8_t* nearRow, const uint8_t* farRow, int chromaWidth,
                 std::vector<uint16_t>& blend);
// One line of opaque RGBA from its luma and the blended chroma rows under it: each pixel
// takes its chroma from the four nearest samples weighted 9:3:3:1, then BT.601 in fixed
// point as libwebp computes it.
void LineToRgba(const uint8_t* y, const uint16_t* blendU, const uint16_t* blendV, uint32_t width,
                uint8_t* out);

} // namespace image::webp
