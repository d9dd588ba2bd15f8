// The lossy (VP8) decoder's making of the frame: prediction and residues macroblock by
// macroblock, the loop filter over the frame, and the conversion to RGBA. The kernels
// with an SSE2 twin are in WebpLossyDsp.cpp and WebpLossyDspSse2.cpp.
#include "image/WebpLossy.h"

#include <algorithm>

namespace image::webp {
namespace {

// The same when only the DC coefficient is there: one value added to all 16 pixels.
void AddDc(int dc, uint8_t* dst, int stride) {
    const int add = (dc + 4) >> 3;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            dst[r * stride + c] = Clip8(dst[r * stride + c] + add);
}

// Adds the residue of block b of the macroblock.
void AddResidue(const TMacroblock& mb, int b, uint8_t* dst, int stride) {
    if (!(mb.nonZero & (1u << b)))
        return;
    if (mb.dcOnly & (1u << b))
        AddDc(mb.coeffs[b * 16], dst, stride);
    else
        Kernels().AddInverseDct(mb.coeffs + b * 16, dst, stride);
}

uint8_t Avg2(int a, int b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}
uint8_t Avg3(int a, int b, int c) {
    return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2);
}

// Predicts a 4x4 subblock at dst, whose row above (dst - stride, 8 pixels with the four
// to the right) and column to the left are in place.
void PredictSubblock(int mode, uint8_t* dst, int stride) {
    const uint8_t* a = dst - stride; // a[-1] is the corner
    int l[4];
    for (int i = 0; i < 4; ++i)
        l[i] = dst[i * stride - 1];
    const int p = a[-1];
    uint8_t b[4][4];
    // The edge from bottom-left to top-right: L3 L2 L1 L0 P A0 A1 A2 A3.
    const int e[9] = {l[3], l[2], l[1], l[0], p, a[0], a[1], a[2], a[3]};
    switch (mode) {
    case BDc: {
        int v = 4;
        for (int i = 0; i < 4; ++i)
            v += a[i] + l[i];
        std::memset(b, v >> 3, sizeof b);
        break;
    }
    case BTm:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                b[r][c] = Clip8(l[r] + a[c] - p);
        break;
    case BVe:
        for (int c = 0; c < 4; ++c)
            b[0][c] = b[1][c] = b[2][c] = b[3][c] = Avg3(a[c - 1], a[c], a[c + 1]);
        break;
    case BHe: {
        const uint8_t v[4] = {Avg3(p, l[0], l[1]), Avg3(l[0], l[1], l[2]), Avg3(l[1], l[2], l[3]),
                              Avg3(l[2], l[3], l[3])};
        for (int r = 0; r < 4; ++r)
            std::memset(b[r], v[r], 4);
        break;
    }
    case BLd:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int i = r + c;
                b[r][c] = i < 6 ? Avg3(a[i], a[i + 1], a[i + 2]) : Avg3(a[6], a[7], a[7]);
            }
        break;
    case BRd:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int i = 4 - r + c; // centre on the edge
                b[r][c] = Avg3(e[i - 1], e[i], e[i + 1]);
            }
        break;
    case BVr:
        b[3][0] = Avg3(e[1], e[2], e[3]);
        b[2][0] = Avg3(e[2], e[3], e[4]);
        b[3][1] = b[1][0] = Avg3(e[3], e[4], e[5]);
        b[2][1] = b[0][0] = Avg2(e[4], e[5]);
        b[3][2] = b[1][1] = Avg3(e[4], e[5], e[6]);
        b[2][2] = b[0][1] = Avg2(e[5], e[6]);
        b[3][3] = b[1][2] = Avg3(e[5], e[6], e[7]);
        b[2][3] = b[0][2] = Avg2(e[6], e[7]);
        b[1][3] = Avg3(e[6], e[7], e[8]);
        b[0][3] = Avg2(e[7], e[8]);
        break;
    case BVl:
        b[0][0] = Avg2(a[0], a[1]);
        b[1][0] = Avg3(a[0], a[1], a[2]);
        b[2][0] = b[0][1] = Avg2(a[1], a[2]);
        b[1][1] = b[3][0] = Avg3(a[1], a[2], a[3]);
        b[2][1] = b[0][2] = Avg2(a[2], a[3]);
        b[3][1] = b[1][2] = Avg3(a[2], a[3], a[4]);
        b[2][2] = b[0][3] = Avg2(a[3], a[4]);
        b[3][2] = b[1][3] = Avg3(a[3], a[4], a[5]);
        b[2][3] = Avg3(a[4], a[5], a[6]);
        b[3][3] = Avg3(a[5], a[6], a[7]);
        break;
    case BHd:
        b[3][0] = Avg2(e[0], e[1]);
        b[3][1] = Avg3(e[0], e[1], e[2]);
        b[2][0] = b[3][2] = Avg2(e[1], e[2]);
        b[2][1] = b[3][3] = Avg3(e[1], e[2], e[3]);
        b[2][2] = b[1][0] = Avg2(e[2], e[3]);
        b[2][3] = b[1][1] = Avg3(e[2], e[3], e[4]);
        b[1][2] = b[0][0] = Avg2(e[3], e[4]);
        b[1][3] = b[0][1] = Avg3(e[3], e[4], e[5]);
        b[0][2] = Avg3(e[4], e[5], e[6]);
        b[0][3] = Avg3(e[5], e[6], e[7]);
        break;
    default: // BHu
        b[0][0] = Avg2(l[0], l[1]);
        b[0][1] = Avg3(l[0], l[1], l[2]);
        b[0][2] = b[1][0] = Avg2(l[1], l[2]);
        b[0][3] = b[1][1] = Avg3(l[1], l[2], l[3]);
        b[1][2] = b[2][0] = Avg2(l[2], l[3]);
        b[1][3] = b[2][1] = Avg3(l[2], l[3], l[3]);
        b[2][2] = b[2][3] = b[3][0] = b[3][1] = b[3][2] = b[3][3] = static_cast<uint8_t>(l[3]);
        break;
    }
    for (int r = 0; r < 4; ++r)
        std::memcpy(dst + r * stride, b[r], 4);
}

// Predicts a size x size block from the row above and the column to the left (both in
// place around dst, holding 127/129 outside the frame). DC uses only what is inside.
// The size is a template argument so that the row copies and fills are inlined.
template <int Size>
void PredictBlock(int mode, uint8_t* dst, int stride, bool hasAbove, bool hasLeft) {
    constexpr int size = Size;
    const uint8_t* a = dst - stride;
    switch (mode) {
    case DcPred: {
        int sum = 0, shift = size == 16 ? 3 : 2;
        if (hasAbove)
            for (int i = 0; i < size; ++i)
                sum += a[i];
        if (hasLeft)
            for (int i = 0; i < size; ++i)
                sum += dst[i * stride - 1];
        shift += hasAbove + hasLeft;
        const int v = hasAbove || hasLeft ? (sum + (1 << (shift - 1))) >> shift : 128;
        for (int r = 0; r < size; ++r)
            std::memset(dst + r * stride, v, static_cast<size_t>(size));
        break;
    }
    case VPred:
        for (int r = 0; r < size; ++r)
            std::memcpy(dst + r * stride, a, static_cast<size_t>(size));
        break;
    case HPred:
        for (int r = 0; r < size; ++r)
            std::memset(dst + r * stride, dst[r * stride - 1], static_cast<size_t>(size));
        break;
    default: // TmPred
        if constexpr (size == 16)
            Kernels().PredictTrueMotion16(dst, stride);
        else
            Kernels().PredictTrueMotion8(dst, stride);
        break;
    }
}

} // namespace

void TVp8Decoder::Reconstruct(const TMacroblock& mb, int mbx, int mby) {
    // Work area: a border row above and a border column to the left of the macroblock, the
    // row above running on four pixels past it; chroma U and V side by side below.
    constexpr int S = 32;
    uint8_t work[S * (17 + 9)];
    uint8_t* y = work + S + 1;
    uint8_t* u = work + S * 18 + 1;
    uint8_t* v = u + 16;

    const uint8_t* fy =
        &FY[static_cast<size_t>(mby) * 16 * FYStride + static_cast<size_t>(mbx) * 16];
    const size_t uvOffset = static_cast<size_t>(mby) * 8 * FUvStride + static_cast<size_t>(mbx) * 8;
    const uint8_t* fu = &FU[uvOffset];
    const uint8_t* fv = &FV[uvOffset];
    // Row above (with the corner and four to the right).
    if (mby == 0) {
        std::memset(y - S - 1, 127, 21);
        std::memset(u - S - 1, 127, 9);
        std::memset(v - S - 1, 127, 9);
    } else {
        std::memcpy(y - S - 1, fy - FYStride - 1, 17);
        if (mbx + 1 < FMbWidth)
            std::memcpy(y - S + 16, fy - FYStride + 16, 4);
        else
            std::memset(y - S + 16, fy[-FYStride + 15], 4);
        std::memcpy(u - S - 1, fu - FUvStride - 1, 9);
        std::memcpy(v - S - 1, fv - FUvStride - 1, 9);
        if (mbx == 0)
            y[-S - 1] = u[-S - 1] = v[-S - 1] = 129;
    }
    // Column to the left.
    for (int r = 0; r < 16; ++r)
        y[r * S - 1] = mbx == 0 ? 129 : fy[r * FYStride - 1];
    for (int r = 0; r < 8; ++r) {
        u[r * S - 1] = mbx == 0 ? 129 : fu[r * FUvStride - 1];
        v[r * S - 1] = mbx == 0 ? 129 : fv[r * FUvStride - 1];
    }

    if (mb.yMode == BPred) {
        // Subblocks on the right edge take the pixels right of the macroblock's top row.
        for (int r = 4; r < 16; r += 4)
            std::memcpy(y + (r - 1) * S + 16, y - S + 16, 4);
        for (int b = 0; b < 16; ++b) {
            uint8_t* dst = y + (b >> 2) * 4 * S + (b & 3) * 4;
            PredictSubblock(mb.subModes[b], dst, S);
            AddResidue(mb, b, dst, S);
        }
    } else {
        PredictBlock<16>(mb.yMode, y, S, mby > 0, mbx > 0);
        for (int b = 0; b < 16; ++b)
            AddResidue(mb, b, y + (b >> 2) * 4 * S + (b & 3) * 4, S);
    }
    PredictBlock<8>(mb.uvMode, u, S, mby > 0, mbx > 0);
    PredictBlock<8>(mb.uvMode, v, S, mby > 0, mbx > 0);
    for (int b = 0; b < 4; ++b) {
        const int offset = (b >> 1) * 4 * S + (b & 1) * 4;
        AddResidue(mb, 16 + b, u + offset, S);
        AddResidue(mb, 20 + b, v + offset, S);
    }

    uint8_t* oy = &FY[static_cast<size_t>(mby) * 16 * FYStride + static_cast<size_t>(mbx) * 16];
    for (int r = 0; r < 16; ++r)
        std::memcpy(oy + r * FYStride, y + r * S, 16);
    uint8_t* ou = &FU[uvOffset];
    uint8_t* ov = &FV[uvOffset];
    for (int r = 0; r < 8; ++r) {
        std::memcpy(ou + r * FUvStride, u + r * S, 8);
        std::memcpy(ov + r * FUvStride, v + r * S, 8);
    }
}

// The loop filter over the whole frame, macroblock by macroblock in raster order: left
// edge, inner vertical edges, top edge, inner horizontal edges.
void TVp8Decoder::Filter() {
    const TEdge mbKind = FSimpleFilter ? TEdge::Simple : TEdge::Macroblock;
    const TEdge subKind = FSimpleFilter ? TEdge::Simple : TEdge::Subblock;
    const auto filterLuma = Kernels().FilterLuma;
    const auto filterChroma = Kernels().FilterChroma;
    for (int mby = 0; mby < FMbHeight; ++mby) {
        for (int mbx = 0; mbx < FMbWidth; ++mbx) {
            const TFilterParams& f = FFilters[static_cast<size_t>(mby) * FMbWidth + mbx];
            if (f.limit == 0)
                continue;
            const int ys = FYStride, cs = FUvStride;
            uint8_t* y = &FY[static_cast<size_t>(mby) * 16 * ys + static_cast<size_t>(mbx) * 16];
            const size_t uvOffset =
                static_cast<size_t>(mby) * 8 * cs + static_cast<size_t>(mbx) * 8;
            uint8_t* u = &FU[uvOffset];
            uint8_t* v = &FV[uvOffset];
            const int mbLimit = f.limit + 4;
            const bool chroma = !FSimpleFilter; // the simple filter leaves chroma alone
            if (mbx > 0) {
                filterLuma(y, ys, true, mbKind, f, mbLimit);
                if (chroma)
                    filterChroma(u, v, cs, true, mbKind, f, mbLimit);
            }
            if (f.inner) {
                for (int x = 4; x < 16; x += 4)
                    filterLuma(y + x, ys, true, subKind, f, f.limit);
                if (chroma)
                    filterChroma(u + 4, v + 4, cs, true, subKind, f, f.limit);
            }
            if (mby > 0) {
                filterLuma(y, ys, false, mbKind, f, mbLimit);
                if (chroma)
                    filterChroma(u, v, cs, false, mbKind, f, mbLimit);
            }
            if (f.inner) {
                for (int r = 4; r < 16; r += 4)
                    filterLuma(y + r * ys, ys, false, subKind, f, f.limit);
                if (chroma)
                    filterChroma(u + 4 * cs, v + 4 * cs, cs, false, subKind, f, f.limit);
            }
        }
    }
}

// Writes opaque RGBA: each line from its luma and the two chroma rows nearest to it.
void TVp8Decoder::ToRgb(uint8_t* rgba) const {
    const uint32_t chromaHeight = (FHeight + 1) / 2;
    const int chromaWidth = static_cast<int>((FWidth + 1) / 2);
    const size_t padded = (FWidth + RgbRun - 1) / RgbRun * RgbRun;
    std::vector<uint16_t> blendU(padded / 2 + 2, 0), blendV(padded / 2 + 2, 0);
    for (uint32_t line = 0; line < FHeight; ++line) {
        const uint32_t nearRow = line >> 1;
        const uint32_t farRow =
            (line & 1) ? std::min(nearRow + 1, chromaHeight - 1) : (nearRow ? nearRow - 1 : 0);
        const size_t nearOffset = static_cast<size_t>(nearRow) * FUvStride;
        const size_t farOffset = static_cast<size_t>(farRow) * FUvStride;
        const TDspKernels& k = Kernels();
        k.BlendChroma(&FU[nearOffset], &FU[farOffset], chromaWidth, blendU);
        k.BlendChroma(&FV[nearOffset], &FV[farOffset], chromaWidth, blendV);
        k.LineToRgba(&FY[static_cast<size_t>(line) * FYStride], blendU.data(), blendV.data(),
                     FWidth, rgba + static_cast<size_t>(line) * FWidth * 4);
    }
}

} // namespace image::webp
