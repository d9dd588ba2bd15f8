// The RIFF container: the chunks of a simple or extended (VP8X) file, the stated size,
// and which decoder a frame goes to. The frames themselves are decoded in WebpLossless.cpp
// (VP8L), WebpLossy*.cpp (VP8) and WebpAlpha.cpp (ALPH).
#include "image/WebpDecoder.h"

#include "base/ByteOrder.h"
#include "image/WebpAlpha.h"
#include "image/WebpCommon.h"
#include "image/WebpLossless.h"
#include "image/WebpLossy.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace image {

TWebpInvalidHeader::TWebpInvalidHeader()
    : TWebpError("This file is not a valid WebP image because it does not start with a RIFF/WEBP "
                 "header. It may be damaged; try obtaining it again.") {}
TWebpUnexpectedEnd::TWebpUnexpectedEnd()
    : TWebpError("This WebP image is invalid because the decoder found an unexpected end of the "
                 "file.") {}
TWebpUnsupported::TWebpUnsupported(const std::string& what)
    : TWebpError("This WebP image cannot be shown: " + what + ".") {}
// The pixel figure is MaxWebpBytes divided by 4 bytes a pixel and by 1024 * 1024, so it rounds
// down to whole units of 1048576 pixels.
TWebpTooLarge::TWebpTooLarge(uint32_t width, uint32_t height)
    : TWebpError("This WebP image is too large to be shown (" + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels; at most " +
                 std::to_string(MaxWebpBytes / 4 / 1024 / 1024) + " million pixels and " +
                 std::to_string(MaxWebpSide) + " pixels a side).") {}

namespace webp {

// Checked before anything is allocated for the image.
void CheckSize(uint32_t width, uint32_t height) {
    // The product is taken in 64 bits so that sides up to 2^32 - 1 cannot wrap before the
    // comparison.
    if (width > MaxWebpSide || height > MaxWebpSide ||
        static_cast<uint64_t>(width) * height * 4 > MaxWebpBytes)
        throw TWebpTooLarge(width, height);
}

} // namespace webp

namespace {

using namespace webp;
using base::LoadLe16;
using base::LoadLe24;
using base::LoadLe32;

// Packs the four characters little-endian, the order LoadLe32 reads a chunk tag in, so tags
// compare as one integer; for example "VP8L" becomes 0x4C385056.
constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint8_t>(s[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// body points into the caller's buffer; size is the unpadded length from the chunk header.
struct TChunk {
    uint32_t tag = 0;
    const uint8_t* body = nullptr;
    size_t size = 0;
};

// The chunks after "RIFF size WEBP", within the size that RIFF states.
class TChunkReader {
  public:
    TChunkReader(const uint8_t* data, size_t size) {
        if (!HasWebpSignature(data, size))
            throw TWebpInvalidHeader();
        const uint32_t riffSize = LoadLe32(data + 4);
        // riffSize counts from byte 8, so it must cover "WEBP" and at least one 8-byte chunk
        // header.
        if (riffSize < 4 + 8)
            throw TWebpError(BadContainer);
        // HasWebpSignature guarantees size >= 12, so size - 8 cannot wrap; bytes after the stated
        // RIFF size are never read.
        if (riffSize > size - 8)
            throw TWebpUnexpectedEnd();
        FPos = data + 12;
        FEnd = data + 8 + riffSize;
    }
    bool Next(TChunk& chunk) {
        // A tail shorter than a chunk header ends the walk quietly rather than failing.
        if (FEnd - FPos < 8)
            return false;
        chunk.tag = LoadLe32(FPos);
        chunk.size = LoadLe32(FPos + 4);
        if (chunk.size > static_cast<size_t>(FEnd - FPos - 8))
            throw TWebpUnexpectedEnd();
        chunk.body = FPos + 8;
        // Bodies are padded to even length, but the last pad byte may be missing, so the step is
        // capped at FEnd; a 5-byte body with exactly 5 bytes left leaves FPos at FEnd, not past
        // it.
        const size_t padded = chunk.size + (chunk.size & 1);
        FPos = chunk.body + std::min(padded, static_cast<size_t>(FEnd - chunk.body));
        return true;
    }

  private:
    const uint8_t* FPos = nullptr;
    const uint8_t* FEnd = nullptr;
};

struct TExtended {
    bool animated = false;
    uint32_t width = 0, height = 0;
};

// The VP8X body is a flags byte, three reserved bytes, then 24-bit width - 1 and height - 1 at
// offsets 4 and 7, so stated sides run from 1 to 2^24.
TExtended ReadExtended(const TChunk& c) {
    if (c.size < 10)
        throw TWebpError(BadContainer);
    TExtended x;
    x.animated = (c.body[0] & 0x02) != 0;
    x.width = LoadLe24(c.body + 4) + 1;
    x.height = LoadLe24(c.body + 7) + 1;
    return x;
}

// Reads only the frame header. For VP8 this means a 3-byte frame tag, the start code 9D 01 2A,
// then two 16-bit fields whose top two bits are masked off. Any other tag, a short body or a wrong
// start code gives nothing.
std::optional<TWebpSize> FrameSize(const TChunk& c) {
    if (c.tag == Tag("VP8L")) {
        if (const auto h = ReadLosslessHeader(c.body, c.size))
            return TWebpSize{h->width, h->height};
    } else if (c.tag == Tag("VP8 ") && c.size >= 10 && c.body[3] == 0x9D && c.body[4] == 0x01 &&
               c.body[5] == 0x2A) {
        return TWebpSize{LoadLe16(c.body + 6) & 0x3FFFu, LoadLe16(c.body + 8) & 0x3FFFu};
    }
    return std::nullopt;
}

} // namespace

bool HasWebpSignature(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

std::optional<TWebpSize> ReadWebpSize(const uint8_t* data, size_t size) {
    // Only the first chunk is read, and any decoder error becomes nothing.
    try {
        TChunkReader chunks(data, size);
        TChunk c;
        if (!chunks.Next(c))
            return std::nullopt;
        if (c.tag == Tag("VP8X")) {
            const TExtended x = ReadExtended(c);
            return TWebpSize{x.width, x.height};
        }
        return FrameSize(c);
    } catch (const TWebpError&) {
        return std::nullopt;
    }
}

TImage DecodeWebp(const uint8_t* data, size_t size) {
    TChunkReader chunks(data, size);
    TChunk c;
    if (!chunks.Next(c))
        throw TWebpError(BadContainer);
    if (c.tag == Tag("VP8 "))
        return DecodeLossy(c.body, c.size, nullptr, 0);
    if (c.tag == Tag("VP8L"))
        return DecodeLossless(c.body, c.size);
    if (c.tag != Tag("VP8X"))
        throw TWebpError(BadContainer);

    const TExtended x = ReadExtended(c);
    // Refused on the canvas alone, before the frame is looked at.
    CheckSize(x.width, x.height);
    if (x.animated)
        throw TWebpUnsupported("it is animated");
    // Only the first ALPH chunk is kept, and only one that comes before the frame, since the loop
    // returns at the first frame.
    TChunk alpha;
    while (chunks.Next(c)) {
        if (c.tag == Tag("ALPH")) {
            if (!alpha.body)
                alpha = c;
            continue;
        }
        if (c.tag != Tag("VP8 ") && c.tag != Tag("VP8L"))
            continue; // colour profile, metadata and chunks unknown to us
        const std::optional<TWebpSize> frame = FrameSize(c);
        // The frame must match the canvas exactly, so a lossy frame cannot be larger than the size
        // that CheckSize already passed.
        if (!frame || frame->width != x.width || frame->height != x.height)
            throw TWebpError(BadContainer);
        if (c.tag == Tag("VP8L"))
            return DecodeLossless(c.body, c.size); // its own alpha; ALPH does not apply
        return DecodeLossy(c.body, c.size, alpha.body, alpha.size);
    }
    // A VP8X file whose chunks end without a VP8 or VP8L frame is refused here.
    throw TWebpError(BadContainer);
}

} // namespace image
