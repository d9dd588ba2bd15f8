// Every kernel set this processor runs must give the portable kernels' bytes exactly, on
// the inputs a valid file can give them: a picture must not depend on the machine that
// draws it. (Damaged files can give the inverse DCT coefficients whose 16-bit products
// wrap in SSE2, as in libwebp; those pixels are garbage either way and differ, safely.)
#include "image/WebpDsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace image::webp {
namespace {

using TBytes = std::vector<uint8_t>;

// Runs one kernel call of a set on a fresh copy of the same random state and returns the
// bytes it leaves.
struct TKernelCase {
    const char* name;
    std::function<TBytes(const TDspKernels&, uint32_t seed)> run;
};

TBytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    TBytes bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Smooth areas leave the loop filters' thresholds in play; noise alone would skip them.
TBytes Plane(size_t n, uint32_t seed) {
    TBytes bytes = RandomBytes(n, seed);
    if (seed % 2)
        for (size_t i = 1; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(bytes[i - 1] + (bytes[i] % 7) - 3);
    return bytes;
}

TFilterParams Params(uint32_t seed) {
    std::mt19937 rng(seed * 7 + 1);
    TFilterParams f;
    f.limit = static_cast<int>(rng() % 64);
    f.interior = static_cast<int>(rng() % 64);
    f.hevThreshold = static_cast<int>(rng() % 4);
    f.inner = rng() % 2;
    return f;
}

const TKernelCase Cases[] = {
    {"PredictClampFull",
     [](const TDspKernels& k, uint32_t seed) {
         TBytes raw = RandomBytes(4 * 2 * 20, seed);
         std::vector<uint32_t> px(2 * 20);
         std::memcpy(px.data(), raw.data(), raw.size());
         k.PredictClampFull(px.data() + 20 + 1, 19, 20);
         TBytes out(raw.size());
         std::memcpy(out.data(), px.data(), out.size());
         return out;
     }},
    {"PredictClampHalf",
     [](const TDspKernels& k, uint32_t seed) {
         TBytes raw = RandomBytes(4 * 2 * 20, seed);
         std::vector<uint32_t> px(2 * 20);
         std::memcpy(px.data(), raw.data(), raw.size());
         k.PredictClampHalf(px.data() + 20 + 1, 19, 20);
         TBytes out(raw.size());
         std::memcpy(out.data(), px.data(), out.size());
         return out;
     }},
    {"AddInverseDct",
     [](const TDspKernels& k, uint32_t seed) {
         TBytes block = RandomBytes(4 * 8, seed);
         std::mt19937 rng(seed);
         int16_t coeffs[16];
         for (auto& c : coeffs) // dequantized, as an encoder's files give them
             c = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
         k.AddInverseDct(coeffs, block.data() + 2, 8);
         return block;
     }},
    {"PredictTrueMotion16",
     [](const TDspKernels& k, uint32_t seed) {
         TBytes block = RandomBytes(32 * 17, seed);
         k.PredictTrueMotion16(block.data() + 32 + 1, 32);
         return block;
     }},
    {"PredictTrueMotion8",
     [](const TDspKernels& k, uint32_t seed) {
         TBytes block = RandomBytes(16 * 9, seed);
         k.PredictTrueMotion8(block.data() + 16 + 1, 16);
         return block;
     }},
    {"FilterLuma",
     [](const TDspKernels& k, uint32_t seed) {
         TBytes plane = Plane(32 * 32, seed);
         const TFilterParams f = Params(seed);
         for (TEdge kind : {TEdge::Simple, TEdge::Macroblock, TEdge::Subblock}) {
             k.FilterLuma(plane.data() + 8 * 32 + 8, 32, true, kind, f, f.limit + 4);
             k.FilterLuma(plane.data() + 8 * 32 + 8, 32, false, kind, f, f.limit);
         }
         return plane;
     }},
    {"FilterChroma",
     [](const TDspKernels& k, uint32_t seed) {
         TBytes u = Plane(16 * 16, seed), v = Plane(16 * 16, seed + 1);
         const TFilterParams f = Params(seed);
         for (TEdge kind : {TEdge::Simple, TEdge::Macroblock, TEdge::Subblock}) {
             k.FilterChroma(u.data() + 4 * 16 + 4, v.data() + 4 * 16 + 4, 16, true, kind, f,
                            f.limit + 4);
             k.FilterChroma(u.data() + 4 * 16 + 4, v.data() + 4 * 16 + 4, 16, false, kind, f,
                            f.limit);
         }
         u.insert(u.end(), v.begin(), v.end());
         return u;
     }},
    {"BlendChroma and LineToRgba",
     [](const TDspKernels& k, uint32_t seed) {
         // Widths that end inside a run and on its edge; rows padded as the decoder pads them.
         const uint32_t width = 1 + seed % (3 * RgbRun);
         const int chromaWidth = static_cast<int>((width + 1) / 2);
         const size_t padded = (width + RgbRun - 1) / RgbRun * RgbRun;
         const TBytes luma = RandomBytes(padded, seed);
         const TBytes nearRow = RandomBytes(padded / 2 + 16, seed + 1);
         const TBytes farRow = RandomBytes(padded / 2 + 16, seed + 2);
         std::vector<uint16_t> blendU(padded / 2 + 2, 0), blendV(padded / 2 + 2, 0);
         k.BlendChroma(nearRow.data(), farRow.data(), chromaWidth, blendU);
         k.BlendChroma(farRow.data(), nearRow.data(), chromaWidth, blendV);
         TBytes out(4 * size_t{width});
         k.LineToRgba(luma.data(), blendU.data(), blendV.data(), width, out.data());
         return out;
     }},
};

TEST(WebpKernels, EverySetGivesThePortableBytes) {
    const auto sets = AvailableKernels();
    ASSERT_FALSE(sets.empty());
    EXPECT_STREQ(sets.front()->name, "portable");
    EXPECT_EQ(&Kernels(), sets.back()) << "decodes use the fastest set";
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_EQ(sets.size(), 2u) << "every x86-64 runs the SSE2 set";
#endif
    for (const TDspKernels* set : sets.subspan(1))
        for (const TKernelCase& c : Cases)
            for (uint32_t seed = 0; seed < 200; ++seed)
                ASSERT_EQ(c.run(*set, seed), c.run(*sets.front(), seed))
                    << set->name << " " << c.name << " seed " << seed;
}

} // namespace
} // namespace image::webp
