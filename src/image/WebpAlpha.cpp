// The alpha (ALPH) chunk of a lossy image: raw or a headerless lossless stream, then
// an optional prediction filter.
#include "image/WebpAlpha.h"

#include "image/WebpLossless.h"

#include <cstring>
#include <vector>

namespace image::webp {

void DecodeAlpha(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint8_t* rgba) {
    if (size < 1)
        throw TWebpError(BadAlpha);
    const int method = data[0] & 3, filter = (data[0] >> 2) & 3;
    const int preprocessing = (data[0] >> 4) & 3, reserved = data[0] >> 6;
    if (method > 1 || preprocessing > 1 || reserved != 0)
        throw TWebpError(BadAlpha);
    const size_t count = static_cast<size_t>(width) * height;
    std::vector<uint8_t> alpha(count);
    if (method == 0) {
        if (size - 1 < count)
            throw TWebpUnexpectedEnd();
        std::memcpy(alpha.data(), data + 1, count);
    } else {
        // A lossless stream without its header; the alpha values are in green.
        TLsbReader in(data + 1, size - 1);
        const std::vector<uint32_t> argb = DecodeLosslessStream(in, width, height);
        for (size_t i = 0; i < count; ++i)
            alpha[i] = static_cast<uint8_t>(argb[i] >> 8);
    }
    // Undo the prediction filter: each value was stored minus its predictor.
    if (filter != 0) {
        for (uint32_t x = 1; x < width; ++x)
            alpha[x] = static_cast<uint8_t>(alpha[x] + alpha[x - 1]);
        for (uint32_t y = 1; y < height; ++y) {
            uint8_t* row = &alpha[static_cast<size_t>(y) * width];
            const uint8_t* up = row - width;
            row[0] = static_cast<uint8_t>(row[0] + up[0]);
            for (uint32_t x = 1; x < width; ++x) {
                int predictor;
                if (filter == 1) // horizontal
                    predictor = row[x - 1];
                else if (filter == 2) // vertical
                    predictor = up[x];
                else // gradient
                    predictor = Clip8(row[x - 1] + up[x] - up[x - 1]);
                row[x] = static_cast<uint8_t>(row[x] + predictor);
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        rgba[4 * i + 3] = alpha[i];
}

} // namespace image::webp
