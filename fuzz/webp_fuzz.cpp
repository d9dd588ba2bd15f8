// The WebP decoder on arbitrary bytes: every failure must be a TWebpError, and a decoded
// image must have exactly the size that the file states.
#include "image/WebpDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Decode(const uint8_t* data, size_t size) {
    const std::optional<image::TWebpSize> stated = image::ReadWebpSize(data, size);
    try {
        const image::TImage image = image::DecodeWebp(data, size);
        if (!stated || image.width != stated->width || image.height != stated->height ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
            __builtin_trap();
    } catch (const image::TWebpError&) {
    }
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The same bytes with the RIFF size and every chunk size made to fit the data: a
// mutation would otherwise mostly end at the container, and the fuzzer would seldom
// reach the bitstreams.
std::vector<uint8_t> WithFittingSizes(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    if (out.size() < 12 || out.size() > 0xFFFFFFF0u)
        return out;
    PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
    size_t pos = 12;
    while (pos + 8 <= out.size()) {
        uint32_t length = out[pos + 4] | (uint32_t{out[pos + 5]} << 8) |
                          (uint32_t{out[pos + 6]} << 16) | (uint32_t{out[pos + 7]} << 24);
        if (length > out.size() - pos - 8) {
            length = static_cast<uint32_t>(out.size() - pos - 8);
            PutLe32(out, pos + 4, length);
        }
        pos += 8 + static_cast<size_t>(length) + (length & 1);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decode(data, size);
    const std::vector<uint8_t> repaired = WithFittingSizes(data, size);
    Decode(repaired.data(), repaired.size());
    return 0;
}
