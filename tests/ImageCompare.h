#pragma once
// Pixel comparisons of the tests that check our drawing against the reference
// tools (rsvg-convert, dwebp, ImageMagick): reference PNGs read from disk, and
// the difference per channel.
#include "TestFiles.h"
#include "image/PngDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testimages {

// A reference picture, decoded by the program's PNG decoder.
inline image::TImage ReadPng(const std::string& path) {
    const auto bytes = testfiles::ReadWhole<std::vector<uint8_t>>(path);
    return image::DecodePng(bytes.data(), bytes.size());
}

struct TDifference {
    int max = 0;
    double mean = 0;
};

// Per channel in 8-bit steps, compared premultiplied, so the colour of nearly
// transparent pixels weighs little. The images have the same size.
inline TDifference Compare(const image::TImage& a, const image::TImage& b) {
    TDifference d;
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (int c = 0; c < 4; ++c) {
            const auto pre = [&](const image::TImage& im) {
                return c == 3 ? im.rgba[i + 3] : (im.rgba[i + c] * im.rgba[i + 3] + 127) / 255;
            };
            const int diff = std::abs(pre(a) - pre(b));
            d.max = std::max(d.max, diff);
            sum += diff;
        }
    d.mean = a.rgba.empty() ? 0 : sum / static_cast<double>(a.rgba.size());
    return d;
}

} // namespace testimages
