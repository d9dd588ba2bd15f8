#pragma once
// The lossy (VP8 key frame) decoder: its boolean entropy decoder and the decoder's state,
// shared by the reading of the bit streams (WebpLossy.cpp) and the making of the frame
// from them (WebpLossyFrame.cpp). Internal to the WebP decoder.
#include "image/WebpCommon.h"
#include "image/WebpDsp.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace image::webp {

// Subblock modes in the order of the format: DC, TM, VE, HE, LD, RD, VR, VL, HD, HU.
enum { BDc, BTm, BVe, BHe, BLd, BRd, BVr, BVl, BHd, BHu };
// Whole-block modes share numbers with the subblock modes they imply for the context of
// neighbouring subblocks; BPred stands for "one mode per subblock".
enum { DcPred = BDc, TmPred = BTm, VPred = BVe, HPred = BHe, BPred = 10 };

// The decoder keeps its range minus one (0..254), which spares an addition on every bit.
// Renormalising shifts the range left until it reaches 128..255 again: by how much, and
// the range minus one that results, both by the range minus one before.
inline constexpr std::array<uint8_t, 256> NormShift = [] {
    std::array<uint8_t, 256> t{};
    for (int r = 0; r < 255; ++r)
        t[static_cast<size_t>(r)] =
            static_cast<uint8_t>(std::countl_zero(static_cast<uint8_t>(r + 1)));
    return t;
}();
inline constexpr std::array<uint8_t, 256> NormRange = [] {
    std::array<uint8_t, 256> t{};
    for (int r = 0; r < 255; ++r)
        t[static_cast<size_t>(r)] =
            static_cast<uint8_t>(((r + 1) << std::countl_zero(static_cast<uint8_t>(r + 1))) - 1);
    return t;
}();

// Eight bytes as a big-endian number.
inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
        v = __builtin_bswap64(v);
#else
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = (r << 8) | p[i];
        v = r;
#endif
    }
    return v;
}

// The boolean entropy decoder. The window holds the next bits of the arithmetic-coded
// value, its top byte compared with the split; `FCount` is how many bits beyond that top
// byte are valid. Past the end it shifts in zeros and records that it did.
//
// Everything is inline and the state is plain values, so that a hot loop can work on a
// local copy that the compiler keeps in registers (see ReadCoefficients).
class TBoolReader {
  public:
    TBoolReader() = default;
    TBoolReader(const uint8_t* data, size_t size) : FData(data), FEnd(data + size) { Fill(); }

    WEBP_ALWAYS_INLINE int Read(int prob) {
        // The split minus one; the value is compared by its top byte.
        const uint32_t split = (FRangeM1 * static_cast<uint32_t>(prob)) >> 8;
        CheckWindow();
        int bit;
        if (static_cast<uint32_t>(FValue >> 56) > split) {
            FRangeM1 -= split + 1;
            FValue -= static_cast<uint64_t>(split + 1) << 56;
            bit = 1;
        } else {
            FRangeM1 = split;
            bit = 0;
        }
        Normalise();
        return bit;
    }
    // An even chance, as signs are coded: the split is half the range. Returns v or -v.
    WEBP_ALWAYS_INLINE int ApplySign(int v) {
        const uint32_t split = FRangeM1 >> 1;
        CheckWindow();
        const bool negative = static_cast<uint32_t>(FValue >> 56) > split;
        const uint64_t taken = negative ? static_cast<uint64_t>(split + 1) << 56 : 0;
        FValue -= taken;
        FRangeM1 = negative ? FRangeM1 - split - 1 : split;
        Normalise();
        return negative ? -v : v;
    }
    uint32_t Literal(int bits) {
        uint32_t v = 0;
        while (bits-- > 0)
            v = (v << 1) | static_cast<uint32_t>(Read(128));
        return v;
    }
    int Signed(int bits) { // magnitude then sign
        const int v = static_cast<int>(Literal(bits));
        return Read(128) ? -v : v;
    }
    int OptionalSigned(int bits) { return Read(128) ? Signed(bits) : 0; }
    int Tree(const int8_t* tree, const uint8_t* probs) {
        int i = 0;
        while ((i = tree[i + Read(probs[i >> 1])]) > 0) {
        }
        return -i;
    }
    bool Overrun() const { return FOverrun; }

  private:
    // One comparison covers both rare cases: the window needs bytes, or it holds padding
    // and this read may compare bits past the data.
    WEBP_ALWAYS_INLINE void CheckWindow() {
        if (FCount < FPadBits) [[unlikely]] {
            if (FCount < 0)
                Fill();
            if (FCount < FPadBits)
                FOverrun = true;
        }
    }
    WEBP_ALWAYS_INLINE void Normalise() {
        const int shift = NormShift[FRangeM1];
        FRangeM1 = NormRange[FRangeM1];
        FValue <<= shift;
        FCount -= shift;
    }
    WEBP_ALWAYS_INLINE void Fill() {
        int shift = 48 - FCount; // where the next byte goes below the valid bits
        if (FEnd - FData >= 8) { // the common case: as many whole bytes as fit, at once
            const int n = shift / 8 + 1;
            FValue |= (LoadBe64(FData) >> (64 - 8 * n)) << (shift % 8);
            FData += n;
            FCount += 8 * n;
            return;
        }
        while (shift >= 0) {
            uint64_t byte = 0;
            if (FData < FEnd)
                byte = *FData++;
            else
                FPadBits += 8;
            FValue |= byte << shift;
            FCount += 8;
            shift -= 8;
        }
    }

    const uint8_t* FData = nullptr;
    const uint8_t* FEnd = nullptr;
    uint64_t FValue = 0;
    int FCount = -8;
    uint32_t FRangeM1 = 254;
    int FPadBits = 0; // bits of the zero bytes loaded after the end that are in the window
    bool FOverrun = false;
};

struct TQuant {
    int y1[2], y2[2], uv[2]; // DC, AC steps
};

// What the bit streams say about one macroblock.
struct TMacroblock {
    int yMode = DcPred, uvMode = DcPred;
    uint8_t subModes[16] = {};
    int segment = 0;
    bool skip = false;
    int16_t coeffs[25 * 16] = {}; // 16 Y, 4 U, 4 V blocks, dequantised, in raster order
    uint32_t nonZero = 0;         // bit per block (0..23) with anything to transform
    uint32_t dcOnly = 0;          // bit per block whose only coefficient is DC
};

class TVp8Decoder {
  public:
    TVp8Decoder(const uint8_t* data, size_t size);

    uint32_t Width() const { return FWidth; }
    uint32_t Height() const { return FHeight; }
    // Decodes the frame into its planes and loop-filters them.
    void Decode();
    // Writes opaque RGBA into rgba (width*height*4).
    void ToRgb(uint8_t* rgba) const;

  private:
    void ReadHeader(const uint8_t* data, size_t size);
    void ReadModes(TMacroblock& mb, int mbx);
    void ReadResiduals(TMacroblock& mb, TBoolReader& tokens, int mbx);
    WEBP_ALWAYS_INLINE int ReadCoefficients(TBoolReader& br, int type, int ctx, const int* dq,
                                            int first, int16_t* out);
    void Reconstruct(const TMacroblock& mb, int mbx, int mby);
    void Filter();

    uint32_t FWidth = 0, FHeight = 0;
    int FMbWidth = 0, FMbHeight = 0;
    TBoolReader FHeader;
    std::vector<TBoolReader> FPartitions;

    bool FSegmentation = false, FUpdateMap = false, FAbsoluteSegments = false;
    int FSegmentQuant[4] = {}, FSegmentFilter[4] = {};
    uint8_t FSegmentProbs[3] = {255, 255, 255};
    bool FSimpleFilter = false;
    int FFilterLevel = 0, FSharpness = 0;
    bool FFilterDeltas = false;
    int FRefDelta[4] = {}, FModeDelta[4] = {};
    TQuant FQuant[4];
    uint8_t FProbs[4 * 8 * 3 * 11];
    const uint8_t* FBandProbs[4][17]; // by block type and position: the probabilities of its band
    bool FUseSkip = false;
    int FSkipProb = 0;

    // Subblock modes along the row above (4 per macroblock) and to the left.
    std::vector<uint8_t> FModesAbove;
    uint8_t FModesLeft[4] = {};
    // Non-zero flags of the neighbouring blocks: bits 0-3 Y, 4-5 U, 6-7 V, 8 Y2.
    std::vector<uint32_t> FNzAbove;
    uint32_t FNzLeft = 0;

    // Frame planes, unfiltered until Filter(); sized in whole macroblocks.
    std::vector<uint8_t> FY, FU, FV;
    int FYStride = 0, FUvStride = 0;
    std::vector<TFilterParams> FFilters; // per macroblock
    TFilterParams FSegmentFilters[4][2]; // by segment and by "has subblock modes"
};

// A VP8 chunk to opaque RGBA, with the alpha of an ALPH chunk when there is one.
TImage DecodeLossy(const uint8_t* data, size_t size, const uint8_t* alpha, size_t alphaSize);

} // namespace image::webp
