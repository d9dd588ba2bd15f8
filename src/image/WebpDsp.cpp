// The two sets of WebP kernels and the choice between them, made once per process as
// libwebp makes it: by asking the processor, not by how the program was compiled.
#include "image/WebpDsp.h"

namespace image::webp {
namespace {

constexpr TDspKernels PortableSet{
    "portable",
    portable::PredictClampFull,
    portable::PredictClampHalf,
    portable::AddInverseDct,
    portable::PredictTrueMotion<16>,
    portable::PredictTrueMotion<8>,
    portable::FilterLuma,
    portable::FilterChroma,
    portable::BlendChroma,
    portable::LineToRgba,
};

#if IMAGE_WEBP_SSE2
constexpr TDspKernels Sse2Set{
    "sse2",
    sse2::PredictClampFull,
    sse2::PredictClampHalf,
    sse2::AddInverseDct,
    sse2::PredictTrueMotion<16>,
    sse2::PredictTrueMotion<8>,
    sse2::FilterLuma,
    sse2::FilterChroma,
    sse2::BlendChroma,
    sse2::LineToRgba,
};

bool HasSse2() {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_cpu_supports("sse2");
#else
    return true; // MSVC's x64 target: SSE2 is part of the architecture
#endif
}
#endif

struct TAvailable {
    const TDspKernels* sets[2] = {};
    size_t count = 0;

    TAvailable() {
        sets[count++] = &PortableSet;
#if IMAGE_WEBP_SSE2
        if (HasSse2())
            sets[count++] = &Sse2Set;
#endif
    }
};

const TAvailable& Available() {
    static const TAvailable available;
    return available;
}

} // namespace

std::span<const TDspKernels* const> AvailableKernels() {
    const TAvailable& a = Available();
    return {a.sets, a.count};
}

const TDspKernels& Kernels() {
    static const TDspKernels& chosen = *AvailableKernels().back();
    return chosen;
}

} // namespace image::webp
