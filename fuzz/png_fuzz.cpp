// The PNG decoder on arbitrary bytes: every failure must be a TPngError, and a
// decoded image must have exactly the stated size.
#include "image/PngDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace {

void Decode(const uint8_t* data, size_t size) {
    const std::optional<image::TPngSize> stated = image::ReadPngSize(data, size);
    try {
        const image::TImage image = image::DecodePng(data, size);
        if (!stated || image.width != stated->width || image.height != stated->height ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
            __builtin_trap();
    } catch (const image::TPngError&) {
    }
}

// The same bytes with every chunk's CRC made right: a mutation of a chunk would
// otherwise always end at the CRC check, and the fuzzer would never get past it.
std::vector<uint8_t> WithRightCrcs(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    size_t pos = 8;
    while (out.size() >= 12 && pos <= out.size() - 12) {
        const uint32_t length = (uint32_t{out[pos]} << 24) | (uint32_t{out[pos + 1]} << 16) |
                                (uint32_t{out[pos + 2]} << 8) | out[pos + 3];
        if (length > out.size() - pos - 12)
            break;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &out[pos + 4], length + 4));
        for (int i = 0; i < 4; ++i)
            out[pos + 8 + length + static_cast<size_t>(i)] =
                static_cast<uint8_t>(crc >> (24 - 8 * i));
        pos += 12 + static_cast<size_t>(length);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decode(data, size);
    const std::vector<uint8_t> repaired = WithRightCrcs(data, size);
    Decode(repaired.data(), repaired.size());
    return 0;
}
