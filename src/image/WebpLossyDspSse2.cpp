// The lossy kernels with SSE2, which every x86-64 has (WebpLossyDsp.cpp has their
// portable twins).
#include "image/WebpDsp.h"

#if IMAGE_WEBP_SSE2
#include <emmintrin.h>

#include <cstring>

namespace image::webp::sse2 {
namespace {

using TVec = __m128i;

// Four pixels of a row as 16-bit values, and back with clamping.
inline TVec LoadPixels4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
inline void StorePixels4(uint8_t* p, TVec v) {
    const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    std::memcpy(p, &packed, 4);
}
// The transform's two multipliers, x * 20091 / 65536 + x and x * 35468 / 65536, on 16-bit
// lanes (35468 does not fit: it is taken as 35468 - 65536, and x added back).
inline TVec IdctMul1(TVec x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(20091)));
}
inline TVec IdctMul2(TVec x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(35468 - 65536)));
}
// Four vectors of four 16-bit values (in their low halves) transposed.
inline void Transpose4x4(TVec& r0, TVec& r1, TVec& r2, TVec& r3) {
    const TVec t01 = _mm_unpacklo_epi16(r0, r1), t23 = _mm_unpacklo_epi16(r2, r3);
    const TVec lo = _mm_unpacklo_epi32(t01, t23), hi = _mm_unpackhi_epi32(t01, t23);
    r0 = lo;
    r1 = _mm_unpackhi_epi64(lo, lo);
    r2 = hi;
    r3 = _mm_unpackhi_epi64(hi, hi);
}

// Adds the inverse DCT of in (raster order) to the 4x4 block at dst. On 16-bit lanes as
// libwebp's x86 code works: the coefficients of a real image keep every step in range.

} // namespace

void AddInverseDct(const int16_t* in, uint8_t* dst, int stride) {
    auto row = [in](int r) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * r));
    };
    const TVec r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // Columns, four at once.
    const TVec a = _mm_add_epi16(r0, r2), b = _mm_sub_epi16(r0, r2);
    const TVec c = _mm_sub_epi16(IdctMul2(r1), IdctMul1(r3));
    const TVec d = _mm_add_epi16(IdctMul1(r1), IdctMul2(r3));
    TVec x0 = _mm_add_epi16(a, d), x1 = _mm_add_epi16(b, c), x2 = _mm_sub_epi16(b, c),
         x3 = _mm_sub_epi16(a, d);
    // Rows, four at once after a transpose.
    Transpose4x4(x0, x1, x2, x3);
    const TVec dc = _mm_add_epi16(x0, _mm_set1_epi16(4));
    const TVec e = _mm_add_epi16(dc, x2), f = _mm_sub_epi16(dc, x2);
    const TVec g = _mm_sub_epi16(IdctMul2(x1), IdctMul1(x3));
    const TVec h = _mm_add_epi16(IdctMul1(x1), IdctMul2(x3));
    TVec o0 = _mm_srai_epi16(_mm_add_epi16(e, h), 3), o1 = _mm_srai_epi16(_mm_add_epi16(f, g), 3),
         o2 = _mm_srai_epi16(_mm_sub_epi16(f, g), 3), o3 = _mm_srai_epi16(_mm_sub_epi16(e, h), 3);
    Transpose4x4(o0, o1, o2, o3);
    StorePixels4(dst, _mm_add_epi16(LoadPixels4(dst), o0));
    StorePixels4(dst + stride, _mm_add_epi16(LoadPixels4(dst + stride), o1));
    StorePixels4(dst + 2 * stride, _mm_add_epi16(LoadPixels4(dst + 2 * stride), o2));
    StorePixels4(dst + 3 * stride, _mm_add_epi16(LoadPixels4(dst + 3 * stride), o3));
}

// The row above as 16-bit values, plus each row's left pixel less the corner.
template <int Size> void PredictTrueMotion(uint8_t* dst, int stride) {
    const uint8_t* a = dst - stride;
    const TVec zero = _mm_setzero_si128();
    const TVec above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const TVec lo = _mm_unpacklo_epi8(above, zero), hi = _mm_unpackhi_epi8(above, zero);
    for (int r = 0; r < Size; ++r) {
        const TVec l = _mm_set1_epi16(static_cast<int16_t>(dst[r * stride - 1] - a[-1]));
        const TVec row = _mm_packus_epi16(_mm_add_epi16(lo, l), _mm_add_epi16(hi, l));
        if constexpr (Size == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * stride), row);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), row);
    }
}

template void PredictTrueMotion<16>(uint8_t* dst, int stride);
template void PredictTrueMotion<8>(uint8_t* dst, int stride);

namespace {

// The loop filters with SSE2 (every x86-64): eight lanes at once, each lane the 8 pixels
// that straddle an edge (p3 p2 p1 p0 | q0 q1 q2 q3) as 16-bit values, one vector per
// position. A vertical edge has its lanes in rows, so they are transposed in and out.
struct TEdgeVecs {
    TVec x[8]; // p3 p2 p1 p0 q0 q1 q2 q3
};

inline TVec Abs16(TVec v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
inline TVec SignedClamp(TVec v) { // to the range of a signed byte
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}
inline TVec Choose(TVec mask, TVec a, TVec b) { // mask is all ones or all zeros
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline TVec Times3(TVec v) {
    return _mm_add_epi16(_mm_add_epi16(v, v), v);
}
// All ones where the step across the edge is within the edge limit.
inline TVec EdgeMask(const TEdgeVecs& e, int limit) {
    const TVec step = _mm_add_epi16(_mm_slli_epi16(Abs16(_mm_sub_epi16(e.x[3], e.x[4])), 1),
                                    _mm_srai_epi16(Abs16(_mm_sub_epi16(e.x[2], e.x[5])), 1));
    return _mm_xor_si128(_mm_cmpgt_epi16(step, _mm_set1_epi16(static_cast<int16_t>(limit))),
                         _mm_set1_epi16(-1));
}
// ...and, for the normal filter, no step on either side beyond the interior limit.
inline TVec NormalMask(const TEdgeVecs& e, const TFilterParams& f, int limit) {
    const TVec m = _mm_max_epi16(
        _mm_max_epi16(_mm_max_epi16(Abs16(_mm_sub_epi16(e.x[0], e.x[1])),
                                    Abs16(_mm_sub_epi16(e.x[1], e.x[2]))),
                      _mm_max_epi16(Abs16(_mm_sub_epi16(e.x[2], e.x[3])),
                                    Abs16(_mm_sub_epi16(e.x[5], e.x[4])))),
        _mm_max_epi16(Abs16(_mm_sub_epi16(e.x[7], e.x[6])), Abs16(_mm_sub_epi16(e.x[6], e.x[5]))));
    const TVec inside = _mm_cmpgt_epi16(m, _mm_set1_epi16(static_cast<int16_t>(f.interior)));
    return _mm_andnot_si128(inside, EdgeMask(e, limit));
}
// High edge variance: a large step next to the edge on either side.
inline TVec HighVariance(const TEdgeVecs& e, const TFilterParams& f) {
    const TVec m =
        _mm_max_epi16(Abs16(_mm_sub_epi16(e.x[2], e.x[3])), Abs16(_mm_sub_epi16(e.x[5], e.x[4])));
    return _mm_cmpgt_epi16(m, _mm_set1_epi16(static_cast<int16_t>(f.hevThreshold)));
}

// Results may leave 0..255 here: the packing on the way out clamps them.
template <TEdge Kind>
WEBP_ALWAYS_INLINE void FilterVecs(TEdgeVecs& e, const TFilterParams& f, int limit) {
    const TVec p2 = e.x[1], p1 = e.x[2], p0 = e.x[3], q0 = e.x[4], q1 = e.x[5], q2 = e.x[6];
    const TVec three = _mm_set1_epi16(3), four = _mm_set1_epi16(4);
    if constexpr (Kind == TEdge::Simple) {
        const TVec on = EdgeMask(e, limit);
        const TVec a = SignedClamp(
            _mm_add_epi16(SignedClamp(_mm_sub_epi16(p1, q1)), Times3(_mm_sub_epi16(q0, p0))));
        const TVec toP0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, three)), 3);
        const TVec toQ0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, four)), 3);
        e.x[3] = _mm_add_epi16(p0, _mm_and_si128(on, toP0));
        e.x[4] = _mm_sub_epi16(q0, _mm_and_si128(on, toQ0));
    } else if constexpr (Kind == TEdge::Macroblock) {
        const TVec on = NormalMask(e, f, limit);
        const TVec high = HighVariance(e, f);
        const TVec w = SignedClamp(
            _mm_add_epi16(SignedClamp(_mm_sub_epi16(p1, q1)), Times3(_mm_sub_epi16(q0, p0))));
        // High variance: only the edge pixels, as the simple filter does.
        const TVec round = _mm_set1_epi16(63);
        const TVec w27 =
            _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(27)), round), 7);
        const TVec w18 =
            _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(18)), round), 7);
        const TVec w9 =
            _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(9)), round), 7);
        const TVec toQ0 = _mm_and_si128(
            on, Choose(high, _mm_srai_epi16(SignedClamp(_mm_add_epi16(w, four)), 3), w27));
        const TVec toP0 = _mm_and_si128(
            on, Choose(high, _mm_srai_epi16(SignedClamp(_mm_add_epi16(w, three)), 3), w27));
        const TVec weak = _mm_andnot_si128(high, on);
        const TVec second = _mm_and_si128(weak, w18), third = _mm_and_si128(weak, w9);
        e.x[1] = _mm_add_epi16(p2, third);
        e.x[2] = _mm_add_epi16(p1, second);
        e.x[3] = _mm_add_epi16(p0, toP0);
        e.x[4] = _mm_sub_epi16(q0, toQ0);
        e.x[5] = _mm_sub_epi16(q1, second);
        e.x[6] = _mm_sub_epi16(q2, third);
    } else {
        const TVec on = NormalMask(e, f, limit);
        const TVec high = HighVariance(e, f);
        const TVec a =
            SignedClamp(_mm_add_epi16(_mm_and_si128(high, SignedClamp(_mm_sub_epi16(p1, q1))),
                                      Times3(_mm_sub_epi16(q0, p0))));
        const TVec toQ0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, four)), 3);
        const TVec toP0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, three)), 3);
        const TVec outer = _mm_and_si128(_mm_andnot_si128(high, on),
                                         _mm_srai_epi16(_mm_add_epi16(toQ0, _mm_set1_epi16(1)), 1));
        e.x[2] = _mm_add_epi16(p1, outer);
        e.x[3] = _mm_add_epi16(p0, _mm_and_si128(on, toP0));
        e.x[4] = _mm_sub_epi16(q0, _mm_and_si128(on, toQ0));
        e.x[5] = _mm_sub_epi16(q1, outer);
    }
}

inline void Transpose8x8(TVec (&r)[8]) {
    const TVec a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const TVec a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const TVec a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const TVec a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const TVec b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const TVec b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const TVec b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const TVec b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}
inline TVec Widen8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}
inline void Narrow8(uint8_t* p, TVec v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// Eight lanes of an edge; `p` is the first pixel after it.
template <TEdge Kind>
void FilterEdge8(uint8_t* p, int stride, bool vertical, const TFilterParams& f, int limit) {
    TEdgeVecs e;
    if (vertical) {
        for (int i = 0; i < 8; ++i)
            e.x[i] = Widen8(p + i * stride - 4);
        Transpose8x8(e.x);
        FilterVecs<Kind>(e, f, limit);
        Transpose8x8(e.x);
        // The outermost pixel on each side never changes: writing it back is harmless.
        for (int i = 0; i < 8; ++i)
            Narrow8(p + i * stride - 4, e.x[i]);
    } else {
        for (int k = 0; k < 8; ++k)
            e.x[k] = Widen8(p + (k - 4) * stride);
        FilterVecs<Kind>(e, f, limit);
        for (int k = 1; k < 7; ++k)
            Narrow8(p + (k - 4) * stride, e.x[k]);
    }
}

void FilterEdge8(TEdge kind, uint8_t* p, int stride, bool vertical, const TFilterParams& f,
                 int limit) {
    switch (kind) {
    case TEdge::Simple:
        FilterEdge8<TEdge::Simple>(p, stride, vertical, f, limit);
        break;
    case TEdge::Macroblock:
        FilterEdge8<TEdge::Macroblock>(p, stride, vertical, f, limit);
        break;
    case TEdge::Subblock:
        FilterEdge8<TEdge::Subblock>(p, stride, vertical, f, limit);
        break;
    }
}

} // namespace

// One edge of 16 luma pixels; `vertical` edges separate columns.
void FilterLuma(uint8_t* p, int stride, bool vertical, TEdge kind, const TFilterParams& f,
                int limit) {
    FilterEdge8(kind, p, stride, vertical, f, limit);
    FilterEdge8(kind, vertical ? p + 8 * stride : p + 8, stride, vertical, f, limit);
}
// The same edge of 8 pixels in both chroma planes.
void FilterChroma(uint8_t* u, uint8_t* v, int stride, bool vertical, TEdge kind,
                  const TFilterParams& f, int limit) {
    FilterEdge8(kind, u, stride, vertical, f, limit);
    FilterEdge8(kind, v, stride, vertical, f, limit);
}

namespace {

// Chroma of 16 pixels from the blends of the 8 samples under them (and one more on each
// side): each pixel takes the four nearest samples weighted 9:3:3:1, pixel 2k leaning to
// the left of sample k, pixel 2k + 1 to the right. Returned scaled by 256, as the colour
// products want them.
inline void UpsampleChroma(const uint16_t* blend, TVec& first, TVec& second) {
    const TVec left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend));
    const TVec centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + 1));
    const TVec right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + 2));
    const TVec c3 =
        _mm_add_epi16(_mm_add_epi16(centre, centre), _mm_add_epi16(centre, _mm_set1_epi16(8)));
    const TVec even = _mm_srli_epi16(_mm_add_epi16(c3, left), 4);
    const TVec odd = _mm_srli_epi16(_mm_add_epi16(c3, right), 4);
    first = _mm_slli_epi16(_mm_unpacklo_epi16(even, odd), 8);
    second = _mm_slli_epi16(_mm_unpackhi_epi16(even, odd), 8);
}

// YUV to RGB as libwebp computes it: BT.601 in fixed point, each term value * coefficient
// / 256, the sums with 6 fractional bits, clamped. Eight pixels of luma and chroma scaled
// by 256; writes 32 bytes of opaque RGBA.
inline void PixelsToRgba(TVec y, TVec u, TVec v, uint8_t* out) {
    const TVec luma = _mm_mulhi_epu16(y, _mm_set1_epi16(19077));
    // Sums stay below 65536; packing clamps what the shift leaves above 255.
    const TVec r = _mm_srli_epi16(
        _mm_subs_epu16(_mm_add_epi16(luma, _mm_mulhi_epu16(v, _mm_set1_epi16(26149))),
                       _mm_set1_epi16(14234)),
        6);
    const TVec g =
        _mm_srli_epi16(_mm_subs_epu16(_mm_add_epi16(luma, _mm_set1_epi16(8708)),
                                      _mm_add_epi16(_mm_mulhi_epu16(u, _mm_set1_epi16(6419)),
                                                    _mm_mulhi_epu16(v, _mm_set1_epi16(13320)))),
                       6);
    const TVec b = _mm_srli_epi16(
        _mm_subs_epu16(_mm_add_epi16(luma, _mm_mulhi_epu16(u, _mm_set1_epi16(-32486))),
                       _mm_set1_epi16(17685)),
        6);
    const TVec rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
    const TVec ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}

} // namespace

// Vertical blends (3 near + 1 far) of a chroma row at blend[1..], the edge samples
// repeated on both sides; what lies past them is never used for a pixel of the image.
void BlendChroma(const uint8_t* nearRow, const uint8_t* farRow, int chromaWidth,
                 std::vector<uint16_t>& blend) {
    uint16_t* b = blend.data() + 1;
    // The chroma rows are whole macroblocks wide and blend holds whole runs: eight
    // samples at a time never reach past either.
    for (int c = 0; c < chromaWidth; c += 8) {
        const TVec n = Widen8(nearRow + c), f = Widen8(farRow + c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + c),
                         _mm_add_epi16(_mm_add_epi16(n, n), _mm_add_epi16(n, f)));
    }
    b[-1] = b[0];
    b[chromaWidth] = b[chromaWidth - 1];
}

// One line of opaque RGBA from its luma and the blended chroma rows under it.
void LineToRgba(const uint8_t* y, const uint16_t* blendU, const uint16_t* blendV, uint32_t width,
                uint8_t* out) {
    alignas(16) uint8_t tail[16 * 4];
    // The luma rows are padded to whole runs, so 16 pixels never read past them; the
    // last ones of a row go through a small buffer.
    for (uint32_t x = 0; x < width; x += 16) {
        TVec u0, u1, v0, v1;
        UpsampleChroma(&blendU[x / 2], u0, u1);
        UpsampleChroma(&blendV[x / 2], v0, v1);
        const TVec luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const TVec zero = _mm_setzero_si128();
        uint8_t* to = width - x >= 16 ? out + 4 * static_cast<size_t>(x) : tail;
        PixelsToRgba(_mm_unpacklo_epi8(zero, luma), u0, v0, to);
        PixelsToRgba(_mm_unpackhi_epi8(zero, luma), u1, v1, to + 32);
        if (to == tail)
            std::memcpy(out + 4 * static_cast<size_t>(x), tail, 4 * size_t{width - x});
    }
}

} // namespace image::webp::sse2

#endif
