#include "image/IconFit.h"

#include "image/WebpDecoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace image {
namespace {

// For each output position along one axis, the source positions it covers and
// each one's share of that output pixel (shares add up to 1).
struct TSpan {
    uint32_t first;
    std::vector<float> weights;
};

std::vector<TSpan> Spans(uint32_t from, uint32_t to) {
    std::vector<TSpan> spans(to);
    const double scale = static_cast<double>(from) / to; // source pixels per output pixel
    for (uint32_t i = 0; i < to; ++i) {
        const double begin = i * scale;
        const double end = std::min<double>(from, (i + 1) * scale);
        TSpan& span = spans[i];
        span.first = static_cast<uint32_t>(begin);
        for (uint32_t s = span.first; s < from && s < end; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (covered > 0)
                span.weights.push_back(static_cast<float>(covered / scale));
        }
    }
    return spans;
}

} // namespace

TImage FitIntoBox(TImage image, uint32_t boxSide) {
    if (boxSide == 0 || image.width == 0 || image.height == 0 ||
        (image.width <= boxSide && image.height <= boxSide))
        return image;
    const double scale = std::min(static_cast<double>(boxSide) / image.width,
                                  static_cast<double>(boxSide) / image.height);
    const auto side = [&](uint32_t s) {
        return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(s * scale)), 1, boxSide);
    };
    const uint32_t w = side(image.width), h = side(image.height);
    const std::vector<TSpan> columns = Spans(image.width, w);
    const std::vector<TSpan> rows = Spans(image.height, h);

    // Across first: every source row becomes w premultiplied pixels (4 floats),
    // so the intermediate image is as narrow as the result.
    std::vector<float> narrow(static_cast<size_t>(w) * image.height * 4);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
        float* dst = narrow.data() + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            const TSpan& span = columns[x];
            for (size_t k = 0; k < span.weights.size(); ++k) {
                const uint8_t* p = src + (static_cast<size_t>(span.first) + k) * 4;
                const float wa = span.weights[k] * p[3];
                r += wa * p[0];
                g += wa * p[1];
                b += wa * p[2];
                a += wa;
            }
            dst[x * 4 + 0] = r;
            dst[x * 4 + 1] = g;
            dst[x * 4 + 2] = b;
            dst[x * 4 + 3] = a;
        }
    }
    image.rgba = std::vector<uint8_t>(); // the full image goes before the result is made

    TImage fitted;
    fitted.width = w;
    fitted.height = h;
    fitted.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const TSpan& span = rows[y];
        for (uint32_t x = 0; x < w; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < span.weights.size(); ++k) {
                const float* p =
                    narrow.data() + ((static_cast<size_t>(span.first) + k) * w + x) * 4;
                for (int c = 0; c < 4; ++c)
                    sum[c] += span.weights[k] * p[c];
            }
            uint8_t* out = fitted.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            const float alpha = sum[3];
            for (int c = 0; c < 3; ++c)
                out[c] =
                    alpha > 0
                        ? static_cast<uint8_t>(std::clamp(std::lround(sum[c] / alpha), 0L, 255L))
                        : 0;
            out[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
        }
    }
    return fitted;
}

namespace {

// Mitchell-Netravali with B = C = 1/3: sharp enough for an icon's edges, with
// hardly any ringing around them.
float Mitchell(float x) {
    constexpr float B = 1.0f / 3, C = 1.0f / 3;
    x = std::fabs(x);
    if (x < 1)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) /
               6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6;
    return 0;
}

// For each output position along one axis: four source positions (clamped at the
// edges) and their weights, which add up to 1.
struct TTaps {
    int index[4];
    float weight[4];
};

std::vector<TTaps> Taps(uint32_t from, uint32_t to) {
    std::vector<TTaps> taps(to);
    const double scale = static_cast<double>(from) / to;
    for (uint32_t i = 0; i < to; ++i) {
        // Pixel centres line up: output centre i + 0.5 sits at source (i + 0.5) * scale.
        const double centre = (i + 0.5) * scale - 0.5;
        const int base = static_cast<int>(std::floor(centre)) - 1;
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
            const int at = base + k;
            taps[i].index[k] = std::clamp(at, 0, static_cast<int>(from) - 1);
            taps[i].weight[k] = Mitchell(static_cast<float>(centre - at));
            sum += taps[i].weight[k];
        }
        for (float& w : taps[i].weight)
            w /= sum;
    }
    return taps;
}

} // namespace

TImage ScaleUpToBox(TImage image, uint32_t boxSide) {
    if (boxSide == 0 || image.width == 0 || image.height == 0 || image.width >= boxSide ||
        image.height >= boxSide)
        return image;
    const double scale = static_cast<double>(boxSide) / std::max(image.width, image.height);
    const auto side = [&](uint32_t s) {
        return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(s * scale)), 1, boxSide);
    };
    const uint32_t w = side(image.width), h = side(image.height);
    const std::vector<TTaps> columns = Taps(image.width, w);
    const std::vector<TTaps> rows = Taps(image.height, h);

    // The source premultiplied, then widened row by row.
    std::vector<float> source(static_cast<size_t>(image.width) * image.height * 4);
    for (size_t i = 0; i < source.size() / 4; ++i) {
        const uint8_t* p = &image.rgba[i * 4];
        const float a = p[3] / 255.0f;
        source[i * 4 + 0] = p[0] * a;
        source[i * 4 + 1] = p[1] * a;
        source[i * 4 + 2] = p[2] * a;
        source[i * 4 + 3] = p[3];
    }
    std::vector<float> wide(static_cast<size_t>(w) * image.height * 4);
    for (uint32_t y = 0; y < image.height; ++y) {
        const float* src = source.data() + static_cast<size_t>(y) * image.width * 4;
        float* dst = wide.data() + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                float v = 0;
                for (int k = 0; k < 4; ++k)
                    v += columns[x].weight[k] * src[columns[x].index[k] * 4 + c];
                dst[x * 4 + c] = v;
            }
    }

    TImage scaled;
    scaled.width = w;
    scaled.height = h;
    scaled.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float v[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const float* p = wide.data() + (static_cast<size_t>(rows[y].index[k]) * w + x) * 4;
                for (int c = 0; c < 4; ++c)
                    v[c] += rows[y].weight[k] * p[c];
            }
            // The filter's small overshoot is cut: alpha within 0..255, and no
            // colour brighter than its coverage allows.
            const float alpha = std::clamp(v[3], 0.0f, 255.0f);
            uint8_t* out = scaled.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            const long a = std::lround(alpha);
            for (int c = 0; c < 3; ++c)
                out[c] = a > 0 ? static_cast<uint8_t>(std::clamp(
                                     std::lround(std::clamp(v[c], 0.0f, alpha) * 255.0f / alpha),
                                     0L, 255L))
                               : 0;
            out[3] = static_cast<uint8_t>(a);
        }
    return scaled;
}

TImage DecodeIconBitmap(const uint8_t* data, size_t size) {
    if (HasWebpSignature(data, size)) {
        if (const auto stated = ReadWebpSize(data, size);
            stated && std::max(stated->width, stated->height) > kMaxIconSide)
            throw TWebpTooLarge(stated->width, stated->height);
        return DecodeWebp(data, size);
    }
    return DecodePng(data, size, kMaxIconSide);
}

} // namespace image
