#pragma once
// The lossless (VP8L) decoder: its bit reader, shared with the alpha decoder, and the
// image stream that both decode. Internal to the WebP decoder.
#include "image/WebpCommon.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace image::webp {

// Lossless (VP8L)

// Bits are taken from the least significant end of each byte, bytes in order. Past the
// end the reader yields zeros and remembers it; callers check Overrun() where a stream
// may end, since a damaged stream would otherwise decode zeros for ever.
class TLsbReader {
  public:
    TLsbReader(const uint8_t* data, size_t size) : FData(data), FSize(size) { Fill(); }

    uint32_t Peek() { // at least 24 valid bits
        if (FCount < 24)
            Fill();
        return static_cast<uint32_t>(FBits);
    }
    void Skip(int n) {
        FBits >>= n;
        FCount -= n;
    }
    uint32_t Read(int n) { // n <= 24
        const uint32_t v = Peek() & ((1u << n) - 1);
        Skip(n);
        return v;
    }
    // More bits were taken than the data holds.
    bool Overrun() const { return FPos >= FSize && FPad * 8 > FCount; }
    void CheckNotOverrun() const {
        if (Overrun())
            throw TWebpUnexpectedEnd();
    }

  private:
    void Fill() {
        while (FCount <= 56) {
            uint64_t byte = 0;
            if (FPos < FSize)
                byte = FData[FPos++];
            else if (FPad < 64)
                ++FPad;
            else // far past the end: keep the padding bounded, the caller fails soon
                return void(FCount = 64);
            FBits |= byte << FCount;
            FCount += 8;
        }
    }

    const uint8_t* FData;
    size_t FSize, FPos = 0;
    uint64_t FBits = 0;
    int FCount = 0;
    int FPad = 0; // zero bytes appended after the end
};

// A VP8L image stream after its header: transforms, then the main entropy-coded image.
// Returns ARGB pixels.
std::vector<uint32_t> DecodeLosslessStream(TLsbReader& in, uint32_t width, uint32_t height);

struct TLosslessHeader {
    uint32_t width, height;
};
// The size from the five-byte header of a VP8L chunk; nothing when it is not one.
std::optional<TLosslessHeader> ReadLosslessHeader(const uint8_t* data, size_t size);

// A whole VP8L chunk to RGBA.
TImage DecodeLossless(const uint8_t* data, size_t size);

} // namespace image::webp
