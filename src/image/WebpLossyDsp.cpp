// The lossy kernels without SSE2 (WebpLossyDspSse2.cpp has their twins). Written so that
// compilers turn the loops into vector code where they can.
#include "image/WebpDsp.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace image::webp::portable {

// Adds the inverse DCT of in (raster order) to the 4x4 block at dst.
void AddInverseDct(const int16_t* in, uint8_t* dst, int stride) {
    // 64-bit products: damaged data can make the coefficients as large as 16 bits allow.
    auto mul1 = [](int a) { return static_cast<int>((int64_t{a} * 20091) >> 16) + a; };
    auto mul2 = [](int a) { return static_cast<int>((int64_t{a} * 35468) >> 16); };
    int tmp[16];
    for (int i = 0; i < 4; ++i) { // columns
        const int a = in[i] + in[8 + i], b = in[i] - in[8 + i];
        const int c = mul2(in[4 + i]) - mul1(in[12 + i]);
        const int d = mul1(in[4 + i]) + mul2(in[12 + i]);
        tmp[i] = a + d;
        tmp[4 + i] = b + c;
        tmp[8 + i] = b - c;
        tmp[12 + i] = a - d;
    }
    for (int i = 0; i < 4; ++i) { // rows
        const int* r = tmp + 4 * i;
        const int dc = r[0] + 4;
        const int a = dc + r[2], b = dc - r[2];
        const int c = mul2(r[1]) - mul1(r[3]);
        const int d = mul1(r[1]) + mul2(r[3]);
        uint8_t* o = dst + i * stride;
        o[0] = Clip8(o[0] + ((a + d) >> 3));
        o[1] = Clip8(o[1] + ((b + c) >> 3));
        o[2] = Clip8(o[2] + ((b - c) >> 3));
        o[3] = Clip8(o[3] + ((a - d) >> 3));
    }
}

template <int Size> void PredictTrueMotion(uint8_t* dst, int stride) {
    const uint8_t* a = dst - stride;
    for (int r = 0; r < Size; ++r) {
        const int l = dst[r * stride - 1] - a[-1];
        for (int c = 0; c < Size; ++c)
            dst[r * stride + c] = Clip8(l + a[c]);
    }
}

template void PredictTrueMotion<16>(uint8_t* dst, int stride);
template void PredictTrueMotion<8>(uint8_t* dst, int stride);

namespace {

// The loop filters work on 16 lanes at once, each lane the 8 pixels that straddle an edge
// (p3 p2 p1 p0 | q0 q1 q2 q3), copied into a small buffer and back. Written without
// branches on 16-bit values so that compilers turn the lane loops into vector code.
struct TLanes {
    int16_t v[8][16]; // [p3 p2 p1 p0 q0 q1 q2 q3][lane]
};

inline int16_t Max16(int16_t a, int16_t b) {
    return a > b ? a : b;
}
inline int16_t Min16(int16_t a, int16_t b) {
    return a < b ? a : b;
}
inline int16_t Abs16(int v) {
    return Max16(static_cast<int16_t>(v), static_cast<int16_t>(-v));
}
inline int16_t SignedClamp(int v) { // to the range of a signed byte
    return Min16(Max16(static_cast<int16_t>(v), -128), 127);
}
inline int16_t PixelClamp(int v) {
    return Min16(Max16(static_cast<int16_t>(v), 0), 255);
}
inline int16_t Choose(int16_t mask, int a, int b) { // mask is all ones or all zeros
    return static_cast<int16_t>((a & mask) | (b & ~mask));
}
inline int16_t AtMost(int value, int limit) { // all ones when value <= limit
    return static_cast<int16_t>(~(static_cast<int16_t>(limit - value) >> 15));
}

// The filter applies where the step across the edge is below the edge limit...
inline int16_t EdgeMask(int p1, int p0, int q0, int q1, int limit) {
    return AtMost(2 * Abs16(p0 - q0) + (Abs16(p1 - q1) >> 1), limit);
}
// ...and, for the normal filter, no step on either side exceeds the interior limit.
inline int16_t InteriorMask(const int16_t (&x)[8][16], int i, int interior) {
    const int16_t m = Max16(Max16(Max16(Abs16(x[0][i] - x[1][i]), Abs16(x[1][i] - x[2][i])),
                                  Max16(Abs16(x[2][i] - x[3][i]), Abs16(x[5][i] - x[4][i]))),
                            Max16(Abs16(x[7][i] - x[6][i]), Abs16(x[6][i] - x[5][i])));
    return AtMost(m, interior);
}
// High edge variance: a large step next to the edge on either side.
inline int16_t HighVarianceMask(int p1, int p0, int q0, int q1, int threshold) {
    return static_cast<int16_t>(~AtMost(Max16(Abs16(p1 - p0), Abs16(q1 - q0)), threshold));
}

// The simple filter: the two pixels at the edge move towards each other.
void SimpleLanes(TLanes& t, int limit) {
    int16_t(&x)[8][16] = t.v;
    for (int i = 0; i < 16; ++i) {
        const int16_t p1 = x[2][i], p0 = x[3][i], q0 = x[4][i], q1 = x[5][i];
        const int16_t on = EdgeMask(p1, p0, q0, q1, limit);
        const int16_t a = SignedClamp(SignedClamp(p1 - q1) + 3 * (q0 - p0));
        x[3][i] = Choose(on, PixelClamp(p0 + (SignedClamp(a + 3) >> 3)), p0);
        x[4][i] = Choose(on, PixelClamp(q0 - (SignedClamp(a + 4) >> 3)), q0);
    }
}

// The normal filter on an edge between macroblocks: up to three pixels each side.
void MacroblockLanes(TLanes& t, const TFilterParams& f, int limit) {
    int16_t(&x)[8][16] = t.v;
    for (int i = 0; i < 16; ++i) {
        const int16_t p2 = x[1][i], p1 = x[2][i], p0 = x[3][i];
        const int16_t q0 = x[4][i], q1 = x[5][i], q2 = x[6][i];
        const int16_t on =
            static_cast<int16_t>(EdgeMask(p1, p0, q0, q1, limit) & InteriorMask(x, i, f.interior));
        const int16_t high = HighVarianceMask(p1, p0, q0, q1, f.hevThreshold);
        const int16_t w = SignedClamp(SignedClamp(p1 - q1) + 3 * (q0 - p0));
        // High variance: only the edge pixels, as the simple filter does.
        const int16_t toQ0 = Choose(high, SignedClamp(w + 4) >> 3, (27 * w + 63) >> 7);
        const int16_t toP0 = Choose(high, SignedClamp(w + 3) >> 3, toQ0);
        const int16_t second = Choose(high, 0, (18 * w + 63) >> 7);
        const int16_t third = Choose(high, 0, (9 * w + 63) >> 7);
        x[1][i] = Choose(on, PixelClamp(p2 + third), p2);
        x[2][i] = Choose(on, PixelClamp(p1 + second), p1);
        x[3][i] = Choose(on, PixelClamp(p0 + toP0), p0);
        x[4][i] = Choose(on, PixelClamp(q0 - toQ0), q0);
        x[5][i] = Choose(on, PixelClamp(q1 - second), q1);
        x[6][i] = Choose(on, PixelClamp(q2 - third), q2);
    }
}

// The normal filter on an edge inside a macroblock: up to two pixels each side.
void SubblockLanes(TLanes& t, const TFilterParams& f, int limit) {
    int16_t(&x)[8][16] = t.v;
    for (int i = 0; i < 16; ++i) {
        const int16_t p1 = x[2][i], p0 = x[3][i], q0 = x[4][i], q1 = x[5][i];
        const int16_t on =
            static_cast<int16_t>(EdgeMask(p1, p0, q0, q1, limit) & InteriorMask(x, i, f.interior));
        const int16_t high = HighVarianceMask(p1, p0, q0, q1, f.hevThreshold);
        const int16_t a = SignedClamp(Choose(high, SignedClamp(p1 - q1), 0) + 3 * (q0 - p0));
        const int16_t toQ0 = SignedClamp(a + 4) >> 3;
        const int16_t toP0 = SignedClamp(a + 3) >> 3;
        const int16_t outer = Choose(static_cast<int16_t>(on & ~high), (toQ0 + 1) >> 1, 0);
        x[2][i] = PixelClamp(p1 + outer);
        x[3][i] = Choose(on, PixelClamp(p0 + toP0), p0);
        x[4][i] = Choose(on, PixelClamp(q0 - toQ0), q0);
        x[5][i] = PixelClamp(q1 - outer);
    }
}

// Lanes from pixels: a horizontal edge has its lanes in columns, a vertical edge in rows.
// `p` is the first pixel after the edge; lanes [First, First + Count) are filled.
template <int First, int Count> void LoadAcross(TLanes& t, const uint8_t* p, int stride) {
    for (int k = 0; k < 8; ++k) {
        const uint8_t* row = p + (k - 4) * stride;
        for (int i = 0; i < Count; ++i)
            t.v[k][First + i] = row[i];
    }
}
template <int First, int Count> void StoreAcross(const TLanes& t, uint8_t* p, int stride) {
    for (int k = 1; k < 7; ++k) {
        uint8_t* row = p + (k - 4) * stride;
        for (int i = 0; i < Count; ++i)
            row[i] = static_cast<uint8_t>(t.v[k][First + i]);
    }
}
template <int First, int Count> void LoadAlong(TLanes& t, const uint8_t* p, int stride) {
    for (int i = 0; i < Count; ++i) {
        const uint8_t* q = p + i * stride - 4;
        for (int k = 0; k < 8; ++k)
            t.v[k][First + i] = q[k];
    }
}
template <int First, int Count> void StoreAlong(const TLanes& t, uint8_t* p, int stride) {
    for (int i = 0; i < Count; ++i) {
        uint8_t* q = p + i * stride - 4;
        for (int k = 1; k < 7; ++k)
            q[k] = static_cast<uint8_t>(t.v[k][First + i]);
    }
}

void FilterLanes(TLanes& t, TEdge kind, const TFilterParams& f, int limit) {
    switch (kind) {
    case TEdge::Simple:
        SimpleLanes(t, limit);
        break;
    case TEdge::Macroblock:
        MacroblockLanes(t, f, limit);
        break;
    case TEdge::Subblock:
        SubblockLanes(t, f, limit);
        break;
    }
}

} // namespace

// One edge of 16 luma pixels; `vertical` edges separate columns.
void FilterLuma(uint8_t* p, int stride, bool vertical, TEdge kind, const TFilterParams& f,
                int limit) {
    TLanes t;
    if (vertical) {
        LoadAlong<0, 16>(t, p, stride);
        FilterLanes(t, kind, f, limit);
        StoreAlong<0, 16>(t, p, stride);
    } else {
        LoadAcross<0, 16>(t, p, stride);
        FilterLanes(t, kind, f, limit);
        StoreAcross<0, 16>(t, p, stride);
    }
}
// The same edge of 8 pixels in both chroma planes, filtered together.
void FilterChroma(uint8_t* u, uint8_t* v, int stride, bool vertical, TEdge kind,
                  const TFilterParams& f, int limit) {
    TLanes t;
    if (vertical) {
        LoadAlong<0, 8>(t, u, stride);
        LoadAlong<8, 8>(t, v, stride);
        FilterLanes(t, kind, f, limit);
        StoreAlong<0, 8>(t, u, stride);
        StoreAlong<8, 8>(t, v, stride);
    } else {
        LoadAcross<0, 8>(t, u, stride);
        LoadAcross<8, 8>(t, v, stride);
        FilterLanes(t, kind, f, limit);
        StoreAcross<0, 8>(t, u, stride);
        StoreAcross<8, 8>(t, v, stride);
    }
}

namespace {

// YUV to RGB as libwebp computes it: BT.601 in fixed point, each term value * coefficient
// / 256, the sums with 6 fractional bits, clamped. Written on 16-bit unsigned values over
// fixed runs of pixels so that compilers turn the loop into vector code.
inline uint16_t MulHi16(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>((uint32_t{a} * b) >> 16);
}
inline uint16_t SaturatingSub(uint16_t a, uint16_t b) {
    return a > b ? static_cast<uint16_t>(a - b) : uint16_t{0};
}
inline uint16_t FromFixed(uint16_t v) {
    return static_cast<uint16_t>((v > 16383 ? 16383 : v) >> 6);
}
struct TRgbRun { // separate arrays, so that the compiler knows they do not overlap
    // Vertically blended chroma (3 near + 1 far) of the samples under the run, with one more
    // on each side: sample k of the run is at k + 1.
    uint16_t blendU[RgbRun / 2 + 2], blendV[RgbRun / 2 + 2];
    uint8_t y[RgbRun];
    uint8_t u[RgbRun], v[RgbRun];
    uint32_t rgba[RgbRun];
};

// Chroma has half the resolution; each pixel takes its chroma from the four nearest
// samples weighted 9:3:3:1 (the nearest most), samples beyond the edge repeating the edge.
// Pixel 2k leans to the left of sample k, pixel 2k + 1 to the right.
void RunToRgb(TRgbRun& run) {
    for (int k = 0; k < RgbRun / 2; ++k) {
        const int u3 = 3 * run.blendU[k + 1] + 8, v3 = 3 * run.blendV[k + 1] + 8;
        run.u[2 * k] = static_cast<uint8_t>((u3 + run.blendU[k]) >> 4);
        run.u[2 * k + 1] = static_cast<uint8_t>((u3 + run.blendU[k + 2]) >> 4);
        run.v[2 * k] = static_cast<uint8_t>((v3 + run.blendV[k]) >> 4);
        run.v[2 * k + 1] = static_cast<uint8_t>((v3 + run.blendV[k + 2]) >> 4);
    }
    for (int i = 0; i < RgbRun; ++i) {
        const uint16_t ys = static_cast<uint16_t>(run.y[i] << 8);
        const uint16_t us = static_cast<uint16_t>(run.u[i] << 8);
        const uint16_t vs = static_cast<uint16_t>(run.v[i] << 8);
        const uint16_t luma = MulHi16(ys, 19077);
        const uint16_t r =
            FromFixed(SaturatingSub(static_cast<uint16_t>(luma + MulHi16(vs, 26149)), 14234));
        const uint16_t g =
            FromFixed(SaturatingSub(static_cast<uint16_t>(luma + 8708),
                                    static_cast<uint16_t>(MulHi16(us, 6419) + MulHi16(vs, 13320))));
        const uint16_t b =
            FromFixed(SaturatingSub(static_cast<uint16_t>(luma + MulHi16(us, 33050)), 17685));
        run.rgba[i] = r | (uint32_t{g} << 8) | (uint32_t{b} << 16) | 0xFF000000u;
    }
}

} // namespace

// Vertical blends of a chroma row at blend[1..], the edge samples repeated on both sides
// and zeros after, for whole runs.
void BlendChroma(const uint8_t* __restrict nearRow, const uint8_t* __restrict farRow,
                 int chromaWidth, std::vector<uint16_t>& blend) {
    uint16_t* __restrict b = blend.data() + 1;
    for (int c = 0; c < chromaWidth; ++c)
        b[c] = static_cast<uint16_t>(3 * nearRow[c] + farRow[c]);
    b[-1] = b[0];
    b[chromaWidth] = b[chromaWidth - 1];
}

// One line of opaque RGBA from its luma and the blended chroma rows under it.
void LineToRgba(const uint8_t* y, const uint16_t* blendU, const uint16_t* blendV, uint32_t width,
                uint8_t* out) {
    TRgbRun run;
    // The luma rows are padded to whole runs, so a run never reads past them.
    for (uint32_t x = 0; x < width; x += RgbRun) {
        const uint32_t n = std::min<uint32_t>(RgbRun, width - x);
        std::memcpy(run.y, y + x, RgbRun);
        std::memcpy(run.blendU, &blendU[x / 2], sizeof run.blendU);
        std::memcpy(run.blendV, &blendV[x / 2], sizeof run.blendV);
        RunToRgb(run);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + 4 * static_cast<size_t>(x), run.rgba, 4 * static_cast<size_t>(n));
        } else {
            for (uint32_t i = 0; i < 4 * n; ++i)
                out[4 * static_cast<size_t>(x) + i] =
                    static_cast<uint8_t>(run.rgba[i / 4] >> (8 * (i % 4)));
        }
    }
}

} // namespace image::webp::portable
