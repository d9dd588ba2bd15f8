#include "image/PngDecoder.h"
#include "base/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <zlib.h>

namespace image {

// The failure texts are the ones users of the program have always seen in the
// error box, word for word, "readed" and all: they are what people search for
// and what the window tests compare. Do not correct them.
TPngInvalidHeader::TPngInvalidHeader()
    : TPngError("The file being readed is not a valid \"Portable Network Graphics\" image because "
                "it contains an "
                "invalid header. This file may be corruped, try obtaining it again.") {}
TPngUnexpectedEnd::TPngUnexpectedEnd()
    : TPngError("This \"Portable Network Graphics\" image is invalid because the decoder found an "
                "unexpected end "
                "of the file.") {}
TPngInvalidCrc::TPngInvalidCrc()
    : TPngError("This \"Portable Network Graphics\" image is not valid because it contains invalid "
                "pieces of data "
                "(crc error)") {}
TPngNoImageData::TPngNoImageData()
    : TPngError("This \"Portable Network Graphics\" image contains no data.") {}
TPngTooLarge::TPngTooLarge(uint32_t width, uint32_t height, uint32_t maxSide)
    : TPngError("This \"Portable Network Graphics\" image is too large to be shown (" +
                std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
                std::to_string(maxSide) + " x " + std::to_string(maxSide) + ").") {}

namespace {

constexpr uint8_t Signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

const char* const NoHeaderFirst = "This \"Portable Network Graphics\" image is not valid because "
                                  "it does not start with its header (IHDR).";
const char* const BadHeader =
    "This \"Portable Network Graphics\" image is not valid because its header (IHDR) "
    "states an invalid size, colour type, bit depth, compression, filter or interlace "
    "method.";
const char* const BadPalette = "This \"Portable Network Graphics\" image is not valid because its "
                               "palette (PLTE) is missing or damaged.";
const char* const BadImageData = "This \"Portable Network Graphics\" image is not valid because "
                                 "its compressed image data is damaged or "
                                 "incomplete.";
const char* const BadFilter =
    "This \"Portable Network Graphics\" image is not valid because it uses an unknown row filter.";

constexpr uint32_t Tag(const char (&s)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

struct THeader {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colourType = 0;
    bool interlaced = false;
};

bool ValidDepth(uint8_t colourType, uint8_t depth) {
    switch (colourType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

unsigned Channels(uint8_t colourType) {
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

THeader ParseHeader(const uint8_t* p, uint32_t length, uint32_t maxSide) {
    if (length != 13)
        throw TPngError(BadHeader);
    THeader h;
    h.width = base::LoadBe32(p);
    h.height = base::LoadBe32(p + 4);
    h.depth = p[8];
    h.colourType = p[9];
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu ||
        !ValidDepth(h.colourType, h.depth) || p[10] != 0 || p[11] != 0 || p[12] > 1)
        throw TPngError(BadHeader);
    h.interlaced = p[12] == 1;
    // Refused here, before anything is allocated for it.
    maxSide = std::min(maxSide, MaxPngSide);
    if (h.width > maxSide || h.height > maxSide ||
        static_cast<uint64_t>(h.width) * h.height * 4 > MaxPngBytes)
        throw TPngTooLarge(h.width, h.height, maxSide);
    return h;
}

// The chunks that matter for decoding, pointing into the caller's data.
struct TChunks {
    THeader header;
    std::vector<std::pair<const uint8_t*, size_t>> idat;
    const uint8_t* palette = nullptr;
    size_t paletteSize = 0;
    const uint8_t* transparency = nullptr;
    size_t transparencySize = 0;
};

TChunks ReadChunks(const uint8_t* data, size_t size, uint32_t maxSide) {
    if (!HasPngSignature(data, size))
        throw TPngInvalidHeader();
    TChunks chunks;
    size_t pos = sizeof Signature;
    bool first = true;
    for (;;) {
        if (size - pos < 12)
            throw TPngUnexpectedEnd();
        const uint32_t length = base::LoadBe32(data + pos);
        const uint32_t type = base::LoadBe32(data + pos + 4);
        if (size - pos - 12 < length)
            throw TPngUnexpectedEnd();
        const uint8_t* body = data + pos + 8;
        const uint32_t crc =
            static_cast<uint32_t>(crc32_z(crc32_z(0, data + pos + 4, 4), body, length));
        if (crc != base::LoadBe32(body + length))
            throw TPngInvalidCrc();
        pos += 12 + static_cast<size_t>(length);

        if (first != (type == Tag("IHDR")))
            throw TPngError(first ? NoHeaderFirst : BadHeader); // a second IHDR is as bad as none
        first = false;
        if (type == Tag("IHDR")) {
            chunks.header = ParseHeader(body, length, maxSide);
        } else if (type == Tag("PLTE")) {
            chunks.palette = body;
            chunks.paletteSize = length;
        } else if (type == Tag("tRNS")) {
            chunks.transparency = body;
            chunks.transparencySize = length;
        } else if (type == Tag("IDAT")) {
            if (length > 0)
                chunks.idat.emplace_back(body, length);
            else if (chunks.idat.empty())
                chunks.idat.emplace_back(body, 0); // an empty IDAT still is one
        } else if (type == Tag("IEND")) {
            break;
        } else if ((type & 0x20000000u) == 0) {
            // An unknown chunk that the image needs (upper-case first letter): we cannot draw it.
            std::string name(reinterpret_cast<const char*>(data + pos - 12 - length + 4), 4);
            for (char& c : name)
                if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126)
                    c = '?';
            throw TPngError(
                "This \"Portable Network Graphics\" image cannot be shown because it contains an "
                "unknown critical piece of data (" +
                name + ").");
        }
        // Other ancillary chunks (gAMA, tEXt, ...) do not change the pixels we draw.
    }
    if (chunks.idat.empty())
        throw TPngNoImageData();
    return chunks;
}

// Feeds the IDAT chunks, in order, to zlib as one stream and hands out the rows.
class TImageDataStream {
  public:
    explicit TImageDataStream(const std::vector<std::pair<const uint8_t*, size_t>>& parts)
        : FParts(parts) {
        if (inflateInit(&FZs) != Z_OK)
            throw std::bad_alloc();
    }
    ~TImageDataStream() { inflateEnd(&FZs); }
    TImageDataStream(const TImageDataStream&) = delete;
    TImageDataStream& operator=(const TImageDataStream&) = delete;

    void Read(uint8_t* out, size_t count) {
        FZs.next_out = out;
        FZs.avail_out = static_cast<uInt>(count);
        while (FZs.avail_out > 0) {
            if (FZs.avail_in == 0) {
                if (FNext == FParts.size())
                    throw TPngError(BadImageData); // the stream ends before the last row
                FZs.next_in = const_cast<Bytef*>(FParts[FNext].first);
                FZs.avail_in = static_cast<uInt>(FParts[FNext].second);
                ++FNext;
            }
            const int rc = inflate(&FZs, Z_NO_FLUSH);
            if (rc == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (rc == Z_STREAM_END && FZs.avail_out > 0)
                throw TPngError(BadImageData);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw TPngError(BadImageData);
        }
    }

  private:
    const std::vector<std::pair<const uint8_t*, size_t>>& FParts;
    size_t FNext = 0;
    z_stream FZs{};
};

inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = std::abs(static_cast<int>(b) - c);
    const int pb = std::abs(static_cast<int>(a) - c);
    const int pc = std::abs(static_cast<int>(a) + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Undoes a row filter in place. row[-bpp..-1] and prev[-bpp..-1] are zero, so the
// first pixel needs no case of its own; prev is all zero for a pass's first row.
template <unsigned Bpp>
void UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n) {
    const uint8_t* left = row - Bpp;
    const uint8_t* upLeft = prev - Bpp;
    switch (filter) {
    case 0:
        break;
    case 1:
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + left[i]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + ((left[i] + prev[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + Paeth(left[i], prev[i], upLeft[i]));
        break;
    default:
        throw TPngError(BadFilter);
    }
}

void Unfilter(unsigned bpp, uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n) {
    switch (bpp) {
    case 1:
        return UnfilterRow<1>(filter, row, prev, n);
    case 2:
        return UnfilterRow<2>(filter, row, prev, n);
    case 3:
        return UnfilterRow<3>(filter, row, prev, n);
    case 4:
        return UnfilterRow<4>(filter, row, prev, n);
    case 6:
        return UnfilterRow<6>(filter, row, prev, n);
    default:
        return UnfilterRow<8>(filter, row, prev, n);
    }
}

// How raw rows become RGBA: the palette (with tRNS alpha) or the colour key.
struct TConverter {
    THeader header;
    std::array<uint8_t, 256 * 4> palette{}; // indices past the PLTE entries are opaque black
    bool hasKey = false;
    uint16_t key[3] = {0, 0, 0};

    // Turns `count` pixels of an unfiltered row into RGBA at out.
    void Row(const uint8_t* in, uint8_t* out, uint32_t count) const {
        switch (header.colourType) {
        case 6:
            return RgbaRow(in, out, count);
        case 4:
            return GreyAlphaRow(in, out, count);
        case 2:
            return RgbRow(in, out, count);
        case 0:
            return GreyRow(in, out, count);
        case 3:
            return PaletteRow(in, out, count);
        }
    }

    // RGBA: copied, or the high byte of each 16-bit sample.
    void RgbaRow(const uint8_t* in, uint8_t* out, uint32_t count) const {
        if (header.depth == 8) {
            std::memcpy(out, in, static_cast<size_t>(count) * 4);
            return;
        }
        for (uint32_t i = 0; i < count; ++i, in += 8, out += 4) {
            out[0] = in[0];
            out[1] = in[2];
            out[2] = in[4];
            out[3] = in[6];
        }
    }

    // Grey with alpha: the grey in all three colours, then the alpha (high bytes at 16 bits).
    void GreyAlphaRow(const uint8_t* in, uint8_t* out, uint32_t count) const {
        const uint8_t depth = header.depth;
        for (uint32_t i = 0; i < count; ++i, out += 4) {
            out[0] = out[1] = out[2] = in[0];
            out[3] = in[depth / 8];
            in += depth / 4;
        }
    }

    // RGB: opaque, but transparent where the pixel is the tRNS colour key.
    void RgbRow(const uint8_t* in, uint8_t* out, uint32_t count) const {
        if (header.depth == 8) {
            for (uint32_t i = 0; i < count; ++i, in += 3, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] =
                    (hasKey && in[0] == key[0] && in[1] == key[1] && in[2] == key[2]) ? 0 : 255;
            }
            return;
        }
        for (uint32_t i = 0; i < count; ++i, in += 6, out += 4) {
            out[0] = in[0];
            out[1] = in[2];
            out[2] = in[4];
            out[3] = (hasKey && base::LoadBe16(in) == key[0] && base::LoadBe16(in + 2) == key[1] &&
                      base::LoadBe16(in + 4) == key[2])
                         ? 0
                         : 255;
        }
    }

    // Grey: the grey in all three colours, transparent where it is the colour key.
    void GreyRow(const uint8_t* in, uint8_t* out, uint32_t count) const {
        if (header.depth == 16) {
            for (uint32_t i = 0; i < count; ++i, in += 2, out += 4) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = (hasKey && base::LoadBe16(in) == key[0]) ? 0 : 255;
            }
            return;
        }
        // 1, 2 and 4 bits scale to 0..255 by repeating the bit pattern (x 255, 85, 17).
        const uint8_t depth = header.depth;
        const unsigned scale = depth == 8 ? 1 : depth == 4 ? 17 : depth == 2 ? 85 : 255;
        for (uint32_t i = 0; i < count; ++i, out += 4) {
            const unsigned v = Sample(in, i);
            out[0] = out[1] = out[2] = static_cast<uint8_t>(v * scale);
            out[3] = (hasKey && v == key[0]) ? 0 : 255;
        }
    }

    // Palette: each index looked up in the RGBA palette.
    void PaletteRow(const uint8_t* in, uint8_t* out, uint32_t count) const {
        for (uint32_t i = 0; i < count; ++i, out += 4)
            std::memcpy(out, &palette[Sample(in, i) * 4u], 4);
    }

    unsigned Sample(const uint8_t* in, uint32_t i) const {
        const unsigned depth = header.depth;
        if (depth == 8)
            return in[i];
        const size_t bit = static_cast<size_t>(i) * depth;
        return (in[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    }
};

TConverter MakeConverter(const TChunks& chunks) {
    TConverter conv;
    conv.header = chunks.header;
    const uint8_t colourType = chunks.header.colourType;
    if (colourType == 3) {
        const size_t entries = chunks.paletteSize / 3;
        if (chunks.palette == nullptr || chunks.paletteSize % 3 != 0 || entries == 0 ||
            entries > 256)
            throw TPngError(BadPalette);
        for (size_t i = 0; i < 256; ++i)
            conv.palette[i * 4 + 3] = 255;
        for (size_t i = 0; i < entries; ++i)
            std::memcpy(&conv.palette[i * 4], chunks.palette + i * 3, 3);
        const size_t alphas = std::min<size_t>(chunks.transparencySize, 256);
        for (size_t i = 0; i < alphas; ++i)
            conv.palette[i * 4 + 3] = chunks.transparency[i];
    } else if (colourType == 0 && chunks.transparencySize == 2) {
        conv.hasKey = true;
        conv.key[0] = base::LoadBe16(chunks.transparency);
    } else if (colourType == 2 && chunks.transparencySize == 6) {
        conv.hasKey = true;
        for (int i = 0; i < 3; ++i)
            conv.key[i] = base::LoadBe16(chunks.transparency + 2 * i);
    }
    // tRNS with an alpha channel, or of the wrong length, is not allowed and carries nothing.
    return conv;
}

struct TPass {
    uint32_t x0, y0, dx, dy;
};
constexpr TPass Adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr TPass WholeImage = {0, 0, 1, 1};

} // namespace

bool HasPngSignature(const uint8_t* data, size_t size) {
    return size >= sizeof Signature && std::memcmp(data, Signature, sizeof Signature) == 0;
}

std::optional<TPngSize> ReadPngSize(const uint8_t* data, size_t size) {
    if (!HasPngSignature(data, size) || size < 33 || base::LoadBe32(data + 8) != 13 ||
        base::LoadBe32(data + 12) != Tag("IHDR"))
        return std::nullopt;
    if (static_cast<uint32_t>(crc32_z(0, data + 12, 17)) != base::LoadBe32(data + 29))
        return std::nullopt;
    return TPngSize{base::LoadBe32(data + 16), base::LoadBe32(data + 20)};
}

TImage DecodePng(const uint8_t* data, size_t size, uint32_t maxSide) {
    const TChunks chunks = ReadChunks(data, size, maxSide);
    const THeader& h = chunks.header;
    const TConverter conv = MakeConverter(chunks);

    const unsigned bitsPerPixel = Channels(h.colourType) * h.depth;
    const unsigned bpp = std::max(1u, bitsPerPixel / 8); // the filters' byte distance
    const size_t maxRowBytes = (static_cast<size_t>(h.width) * bitsPerPixel + 7) / 8;

    TImage image;
    image.width = h.width;
    image.height = h.height;
    const size_t outRowBytes = static_cast<size_t>(h.width) * 4;
    // A few hundred bytes of image data can state a 256 MiB image. The memory is
    // reserved at once but filled row by row as the data arrives, so a stream that
    // fails early never touches it; Adam7 spreads every pass over all rows.
    image.rgba.reserve(outRowBytes * h.height);
    if (h.interlaced)
        image.rgba.resize(outRowBytes * h.height);

    // Two rows, each behind `bpp` zero bytes; the byte just before a row's pixels
    // receives its filter type and is zeroed again after reading it.
    std::vector<uint8_t> rowBuffers(2 * (bpp + maxRowBytes));
    uint8_t* cur = rowBuffers.data() + bpp;
    uint8_t* prev = cur + bpp + maxRowBytes;
    std::vector<uint8_t> passPixels(h.interlaced ? static_cast<size_t>(h.width) * 4 : 0);

    TImageDataStream stream(chunks.idat);
    const TPass* passes = h.interlaced ? Adam7 : &WholeImage;
    const int passCount = h.interlaced ? 7 : 1;
    for (int p = 0; p < passCount; ++p) {
        const TPass& pass = passes[p];
        if (pass.x0 >= h.width || pass.y0 >= h.height)
            continue; // an empty pass has no rows, not even filter bytes
        const uint32_t passWidth = (h.width - pass.x0 + pass.dx - 1) / pass.dx;
        const size_t rowBytes = (static_cast<size_t>(passWidth) * bitsPerPixel + 7) / 8;
        std::memset(prev, 0, rowBytes);
        for (uint32_t y = pass.y0; y < h.height; y += pass.dy) {
            stream.Read(cur - 1, rowBytes + 1);
            const uint8_t filter = cur[-1];
            cur[-1] = 0;
            Unfilter(bpp, filter, cur, prev, rowBytes);
            if (!h.interlaced) {
                image.rgba.resize(image.rgba.size() + outRowBytes);
                conv.Row(cur, image.rgba.data() + static_cast<size_t>(y) * outRowBytes, passWidth);
            } else {
                uint8_t* outRow = image.rgba.data() + static_cast<size_t>(y) * outRowBytes;
                conv.Row(cur, passPixels.data(), passWidth);
                for (uint32_t i = 0; i < passWidth; ++i)
                    std::memcpy(outRow + (pass.x0 + static_cast<size_t>(i) * pass.dx) * 4,
                                &passPixels[i * 4u], 4);
            }
            std::swap(cur, prev);
        }
    }
    return image;
}

} // namespace image
