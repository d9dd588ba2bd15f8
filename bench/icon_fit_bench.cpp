// The icon step at its limit: a 4096 x 4096 PNG decoded and scaled to the 72 px
// box. Reports the time and the peak memory the step adds (from the process's
// own peak resident size, so the benchmark runs it first and alone), which must
// stay well below 100 MB; an 8192 x 8192 icon is refused from its header.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/IconFit.h"

namespace {

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    const auto be32 = [&](uint32_t v) {
        for (int shift : {24, 16, 8, 0})
            png.push_back(static_cast<uint8_t>(v >> shift));
    };
    be32(static_cast<uint32_t>(body.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    be32(
        static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// An RGBA gradient PNG, compressed row by row so that making it never holds the
// whole image.
std::vector<uint8_t> GradientPng(uint32_t side) {
    std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<uint8_t> header(13);
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b)
            header[i * 4 + b] = static_cast<uint8_t>(side >> (24 - 8 * b));
    header[8] = 8;
    header[9] = 6;
    Chunk(png, "IHDR", header);
    z_stream z{};
    deflateInit(&z, 6);
    std::vector<uint8_t> row(1 + static_cast<size_t>(side) * 4), out(1 << 16), idat;
    for (uint32_t y = 0; y < side; ++y) {
        row[0] = 0;
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* p = row.data() + 1 + x * 4;
            p[0] = static_cast<uint8_t>(x >> 4);
            p[1] = static_cast<uint8_t>(y >> 4);
            p[2] = static_cast<uint8_t>((x + y) >> 5);
            p[3] = 255;
        }
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    }
    deflateEnd(&z);
    Chunk(png, "IDAT", idat);
    Chunk(png, "IEND", {});
    return png;
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FitLargestIcon(benchmark::State& state) {
    static const std::vector<uint8_t> png = GradientPng(image::kMaxIconSide);
    const long before = PeakKiB();
    for (auto _ : state) {
        image::TImage image = image::DecodePng(png.data(), png.size(), image::kMaxIconSide);
        const image::TImage fitted = image::FitIntoBox(std::move(image), 72);
        benchmark::DoNotOptimize(fitted.rgba.data());
    }
    state.counters["png_kb"] = static_cast<double>(png.size()) / 1024;
    state.counters["peak_added_mb"] = static_cast<double>(PeakKiB() - before) / 1024;
}
BENCHMARK(BM_FitLargestIcon)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RefuseIconBomb(benchmark::State& state) {
    static const std::vector<uint8_t> png = GradientPng(8192);
    const long before = PeakKiB();
    for (auto _ : state) {
        try {
            image::DecodePng(png.data(), png.size(), image::kMaxIconSide);
            throw std::logic_error("an 8192 px icon was decoded");
        } catch (const image::TPngTooLarge&) {
        }
    }
    state.counters["png_kb"] = static_cast<double>(png.size()) / 1024;
    state.counters["peak_added_mb"] = static_cast<double>(PeakKiB() - before) / 1024;
}
BENCHMARK(BM_RefuseIconBomb)->Unit(benchmark::kMicrosecond);

} // namespace
