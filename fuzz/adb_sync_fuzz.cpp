// The sync decoder on arbitrary bytes, fed in pieces whose sizes the input chooses, on
// both sides (host replies, device requests).
#include "adb/Sync.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    auto side = (data[0] & 1) ? adb::TSyncDecoder::TSide::Device : adb::TSyncDecoder::TSide::Host;
    std::size_t piece = data[1] % 17 + 1;
    adb::TSyncDecoder decoder(side);
    std::size_t at = 2;
    try {
        while (at < size) {
            std::size_t n = std::min(piece, size - at);
            decoder.Feed({data + at, n});
            at += n;
            while (auto frame = decoder.Next())
                if (frame->data.size() > 64 * 1024)
                    __builtin_trap();
        }
    } catch (const adb::TAdbError&) {
    }
    return 0;
}
