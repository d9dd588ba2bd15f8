// Decoding a 2048 x 2048 RGBA PNG: our decoder beside libpng, both to 8-bit RGBA.
// The image is written at start-up by libpng (default filters and compression), with
// smooth areas and noise, as icons and photos mix them.
#include "image/PngDecoder.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t Side = 2048;

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

const std::vector<uint8_t>& TestImage() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> pixels(static_cast<size_t>(Side) * Side * 4);
        std::mt19937 rng(12345);
        for (uint32_t y = 0; y < Side; ++y) {
            for (uint32_t x = 0; x < Side; ++x) {
                uint8_t* p = &pixels[(static_cast<size_t>(y) * Side + x) * 4];
                const bool noisy = ((x / 256) + (y / 256)) % 3 == 0;
                const unsigned noise = noisy ? rng() % 32 : 0;
                p[0] = static_cast<uint8_t>(x / 8 + noise);
                p[1] = static_cast<uint8_t>(y / 8 + noise);
                p[2] = static_cast<uint8_t>((x + y) / 16);
                p[3] = static_cast<uint8_t>(255 - ((x * y) >> 16) % 64);
            }
        }
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)))
            throw std::runtime_error("libpng could not write the test image");
        png_set_write_fn(png, &out, AppendToVector, nullptr);
        png_set_IHDR(png, info, Side, Side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < Side; ++y)
            png_write_row(png, &pixels[static_cast<size_t>(y) * Side * 4]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }();
    return bytes;
}

struct TReader {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};

void ReadFromVector(png_structp png, png_bytep out, png_size_t count) {
    auto* r = static_cast<TReader*>(png_get_io_ptr(png));
    if (count > r->bytes->size() - r->pos)
        png_error(png, "read past end");
    std::memcpy(out, r->bytes->data() + r->pos, count);
    r->pos += count;
}

void BM_OurDecoder(benchmark::State& state) {
    const std::vector<uint8_t>& png = TestImage();
    for (auto _ : state) {
        image::TImage image = image::DecodePng(png.data(), png.size());
        benchmark::DoNotOptimize(image.rgba.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Side * Side * 4);
    state.counters["png_bytes"] = static_cast<double>(png.size());
}

// libpng's classic reader, row by row, asked for the same output form as ours (the
// transformations are no-ops for 8-bit RGBA input).
bool DecodeWithLibpng(const std::vector<uint8_t>& png, std::vector<uint8_t>& rgba) {
    rgba.resize(static_cast<size_t>(Side) * Side * 4);
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    TReader reader{&png, 0};
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    png_set_read_fn(p, &reader, ReadFromVector);
    png_read_info(p, info);
    png_set_expand(p);
    png_set_strip_16(p);
    png_set_gray_to_rgb(p);
    png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(p, info);
    for (uint32_t y = 0; y < Side; ++y)
        png_read_row(p, &rgba[static_cast<size_t>(y) * Side * 4], nullptr);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

void BM_Libpng(benchmark::State& state) {
    const std::vector<uint8_t>& png = TestImage();
    for (auto _ : state) {
        std::vector<uint8_t> rgba;
        if (!DecodeWithLibpng(png, rgba)) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Side * Side * 4);
}

// Both must see the same pixels, or the comparison means nothing.
void BM_SameResult(benchmark::State& state) {
    const std::vector<uint8_t>& png = TestImage();
    const image::TImage ours = image::DecodePng(png.data(), png.size());
    std::vector<uint8_t> theirs;
    if (!DecodeWithLibpng(png, theirs) || theirs != ours.rgba)
        state.SkipWithError("the decoders disagree");
    for (auto _ : state) {
    }
}

} // namespace

BENCHMARK(BM_SameResult)->Iterations(1);
BENCHMARK(BM_OurDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libpng)->Unit(benchmark::kMillisecond);
