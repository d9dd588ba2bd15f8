// Decoding 512 x 512 WebP images, lossy (with an alpha channel and without) and lossless:
// our decoder beside libwebp's WebPDecodeRGBA, both to 8-bit RGBA. The images are
// written at start-up by libwebp's encoder from a picture with gradients, hard-edged
// shapes and noisy areas, as icons and photos mix them.
#include "image/WebpDecoder.h"

#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Side = 512;

std::vector<uint8_t> Picture(bool withAlpha) {
    std::vector<uint8_t> px(static_cast<size_t>(Side) * Side * 4);
    std::mt19937 rng(2024);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * Side + x) * 4];
            const bool noisy = ((x / 128) + (y / 128)) % 3 == 0;
            const int noise = noisy ? static_cast<int>(rng() % 48) : 0;
            const double dx = x - 300.0, dy = y - 200.0;
            const bool disc = dx * dx + dy * dy < 120.0 * 120.0;
            p[0] = static_cast<uint8_t>(disc ? 230 : (x / 2 + noise) & 0xFF);
            p[1] = static_cast<uint8_t>(disc ? 90 : (y / 2 + noise) & 0xFF);
            p[2] = static_cast<uint8_t>(((x + y) / 4 + static_cast<int>(40 * std::sin(x / 20.0))) &
                                        0xFF);
            p[3] = withAlpha ? static_cast<uint8_t>(disc ? 255 : 255 - (x * y) / 1100) : 255;
        }
    }
    return px;
}

std::vector<uint8_t> Encode(bool lossless, bool withAlpha) {
    const std::vector<uint8_t> px = Picture(withAlpha);
    uint8_t* out = nullptr;
    const size_t size = lossless ? WebPEncodeLosslessRGBA(px.data(), Side, Side, Side * 4, &out)
                                 : WebPEncodeRGBA(px.data(), Side, Side, Side * 4, 75.0f, &out);
    if (!size)
        throw std::runtime_error("libwebp could not write the test image");
    std::vector<uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

const std::vector<uint8_t>& Image(int kind) {
    static const std::vector<uint8_t> images[3] = {Encode(false, false), Encode(false, true),
                                                   Encode(true, true)};
    return images[kind];
}
const char* const KindNames[3] = {"lossy", "lossy+alpha", "lossless"};

void BM_Ours(benchmark::State& state) {
    const std::vector<uint8_t>& webp = Image(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        image::TImage image = image::DecodeWebp(webp.data(), webp.size());
        benchmark::DoNotOptimize(image.rgba.data());
    }
    state.SetLabel(KindNames[state.range(0)]);
    state.counters["webp_bytes"] = static_cast<double>(webp.size());
}

void BM_Libwebp(benchmark::State& state) {
    const std::vector<uint8_t>& webp = Image(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int w = 0, h = 0;
        uint8_t* rgba = WebPDecodeRGBA(webp.data(), webp.size(), &w, &h);
        if (!rgba) {
            state.SkipWithError("libwebp failed");
            break;
        }
        benchmark::DoNotOptimize(rgba);
        WebPFree(rgba);
    }
    state.SetLabel(KindNames[state.range(0)]);
}

// Both must see the same pixels, or the comparison means nothing.
void BM_SameResult(benchmark::State& state) {
    const std::vector<uint8_t>& webp = Image(static_cast<int>(state.range(0)));
    const image::TImage ours = image::DecodeWebp(webp.data(), webp.size());
    int w = 0, h = 0;
    uint8_t* theirs = WebPDecodeRGBA(webp.data(), webp.size(), &w, &h);
    if (!theirs || w != Side || h != Side ||
        !std::equal(ours.rgba.begin(), ours.rgba.end(), theirs))
        state.SkipWithError("the decoders disagree");
    WebPFree(theirs);
    state.SetLabel(KindNames[state.range(0)]);
    for (auto _ : state) {
    }
}

} // namespace

BENCHMARK(BM_SameResult)->DenseRange(0, 2)->Iterations(1);
BENCHMARK(BM_Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libwebp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
