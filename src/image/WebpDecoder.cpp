#include "image/WebpDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace image {

TWebpInvalidHeader::TWebpInvalidHeader()
    : TWebpError("This file is not a valid WebP image because it does not start with a RIFF/WEBP "
                 "header. It may be damaged; try obtaining it again.") {}
TWebpUnexpectedEnd::TWebpUnexpectedEnd()
    : TWebpError("This WebP image is invalid because the decoder found an unexpected end of the "
                 "file.") {}
TWebpUnsupported::TWebpUnsupported(const std::string& what)
    : TWebpError("This WebP image cannot be shown: " + what + ".") {}
TWebpTooLarge::TWebpTooLarge(uint32_t width, uint32_t height)
    : TWebpError("This WebP image is too large to be shown (" + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels; at most " +
                 std::to_string(MaxWebpBytes / 4 / 1024 / 1024) + " million pixels and " +
                 std::to_string(MaxWebpSide) + " pixels a side).") {}

namespace {

const char* const BadContainer =
    "This WebP image is not valid because its chunks are damaged or in the wrong order.";
const char* const BadLossless =
    "This WebP image is not valid because its lossless (VP8L) data is damaged.";
const char* const BadLossy =
    "This WebP image is not valid because its lossy (VP8) data is damaged.";
const char* const BadAlpha =
    "This WebP image is not valid because its alpha (ALPH) data is damaged.";

uint32_t Le16(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8);
}
uint32_t Le24(const uint8_t* p) {
    return Le16(p) | (static_cast<uint32_t>(p[2]) << 16);
}
uint32_t Le32(const uint8_t* p) {
    return Le24(p) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint8_t>(s[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// Checked before anything is allocated for the image.
void CheckSize(uint32_t width, uint32_t height) {
    if (width > MaxWebpSide || height > MaxWebpSide ||
        static_cast<uint64_t>(width) * height * 4 > MaxWebpBytes)
        throw TWebpTooLarge(width, height);
}

uint8_t Clip8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// ---------------------------------------------------------------------------------------------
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

// A canonical prefix code as a two-level lookup table: the first RootBits bits index the
// root, longer codes continue in a second table named by the root entry.
class TPrefixCode {
  public:
    static constexpr int RootBits = 8;

    // lengths[i] is the code length of symbol i (0: unused). Throws on an incomplete or
    // over-full code; a code of one symbol takes no bits.
    void Build(const uint8_t* lengths, int alphabetSize) {
        FTable.assign(1u << RootBits, TEntry{});
        int count[16] = {};
        int used = 0, single = 0;
        for (int s = 0; s < alphabetSize; ++s) {
            ++count[lengths[s]];
            if (lengths[s]) {
                ++used;
                single = s;
            }
        }
        if (used == 0)
            throw TWebpError(BadLossless);
        if (used == 1) {
            for (TEntry& e : FTable)
                e = TEntry{static_cast<uint16_t>(single), 0, 0};
            return;
        }
        // Kraft sum: exactly full.
        int32_t room = 1;
        for (int len = 1; len < 16; ++len) {
            room = room * 2 - count[len];
            if (room < 0)
                throw TWebpError(BadLossless);
        }
        if (room != 0)
            throw TWebpError(BadLossless);
        // First code of each length, canonical order.
        uint32_t next[16] = {};
        uint32_t code = 0;
        for (int len = 1; len < 16; ++len) {
            code = (code + static_cast<uint32_t>(count[len - 1] * (len > 1))) << 1;
            next[len] = code;
        }
        // Codes, bit-reversed so that the reader can index with the bits as they come.
        std::vector<uint32_t> rev(static_cast<size_t>(alphabetSize));
        for (int s = 0; s < alphabetSize; ++s) {
            const int len = lengths[s];
            if (!len)
                continue;
            const uint32_t c = next[len]++;
            uint32_t r = 0;
            for (int i = 0; i < len; ++i)
                r |= ((c >> i) & 1u) << (len - 1 - i);
            rev[static_cast<size_t>(s)] = r;
        }
        // Second-level sizes: the longest code under each root prefix.
        std::array<uint8_t, 1u << RootBits> subBits{};
        for (int s = 0; s < alphabetSize; ++s)
            if (lengths[s] > RootBits) {
                uint8_t& b = subBits[rev[static_cast<size_t>(s)] & ((1u << RootBits) - 1)];
                b = std::max<uint8_t>(b, static_cast<uint8_t>(lengths[s] - RootBits));
            }
        for (uint32_t i = 0; i < (1u << RootBits); ++i)
            if (subBits[i]) {
                FTable[i] = TEntry{static_cast<uint16_t>(FTable.size()), 0, subBits[i]};
                FTable.resize(FTable.size() + (size_t{1} << subBits[i]));
            }
        for (int s = 0; s < alphabetSize; ++s) {
            const int len = lengths[s];
            if (!len)
                continue;
            const uint32_t r = rev[static_cast<size_t>(s)];
            const TEntry e{static_cast<uint16_t>(s), static_cast<uint8_t>(len), 0};
            if (len <= RootBits) {
                for (uint32_t i = r; i < (1u << RootBits); i += 1u << len)
                    FTable[i] = e;
            } else {
                const TEntry& root = FTable[r & ((1u << RootBits) - 1)];
                const uint32_t sub = r >> RootBits;
                for (uint32_t i = sub; i < (1u << root.sub); i += 1u << (len - RootBits))
                    FTable[root.symbol + i] = e;
            }
        }
    }

    int Read(TLsbReader& in) const {
        const uint32_t bits = in.Peek();
        const TEntry* e = &FTable[bits & ((1u << RootBits) - 1)];
        if (e->sub)
            e = &FTable[e->symbol + ((bits >> RootBits) & ((1u << e->sub) - 1))];
        in.Skip(e->length);
        return e->symbol;
    }
    // The symbol when the code has only one (then no bits are read), else -1.
    int Only() const { return FTable[0].length == 0 && FTable[0].sub == 0 ? FTable[0].symbol : -1; }

  private:
    struct TEntry {
        uint16_t symbol = 0; // or, with sub, where the second-level table starts
        uint8_t length = 0;
        uint8_t sub = 0; // bits that index the second-level table
    };
    std::vector<TEntry> FTable;
};

constexpr int CodeLengthOrder[19] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                     7,  8,  9, 10, 11, 12, 13, 14, 15};

void ReadPrefixCode(TLsbReader& in, int alphabetSize, TPrefixCode& code) {
    std::vector<uint8_t> lengths(static_cast<size_t>(alphabetSize), 0);
    if (in.Read(1)) { // simple: one or two symbols
        const int symbols = static_cast<int>(in.Read(1)) + 1;
        const int first = static_cast<int>(in.Read(in.Read(1) ? 8 : 1));
        if (first >= alphabetSize)
            throw TWebpError(BadLossless);
        lengths[static_cast<size_t>(first)] = 1;
        if (symbols == 2) {
            const int second = static_cast<int>(in.Read(8));
            if (second >= alphabetSize)
                throw TWebpError(BadLossless);
            lengths[static_cast<size_t>(second)] = 1;
        }
    } else {
        uint8_t codeLengthLengths[19] = {};
        const int n = static_cast<int>(in.Read(4)) + 4;
        for (int i = 0; i < n; ++i)
            codeLengthLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(in.Read(3));
        TPrefixCode lengthCode;
        lengthCode.Build(codeLengthLengths, 19);
        int maxSymbol = alphabetSize;
        if (in.Read(1)) {
            const int bits = 2 + 2 * static_cast<int>(in.Read(3));
            maxSymbol = 2 + static_cast<int>(in.Read(bits));
            if (maxSymbol > alphabetSize)
                throw TWebpError(BadLossless);
        }
        uint8_t previous = 8;
        int s = 0;
        while (s < alphabetSize) {
            if (maxSymbol-- == 0)
                break;
            in.CheckNotOverrun();
            const int v = lengthCode.Read(in);
            if (v < 16) {
                lengths[static_cast<size_t>(s++)] = static_cast<uint8_t>(v);
                if (v)
                    previous = static_cast<uint8_t>(v);
                continue;
            }
            int repeat;
            uint8_t value = 0;
            if (v == 16) {
                repeat = 3 + static_cast<int>(in.Read(2));
                value = previous;
            } else if (v == 17) {
                repeat = 3 + static_cast<int>(in.Read(3));
            } else {
                repeat = 11 + static_cast<int>(in.Read(7));
            }
            if (s + repeat > alphabetSize)
                throw TWebpError(BadLossless);
            std::fill_n(lengths.begin() + s, repeat, value);
            s += repeat;
        }
    }
    in.CheckNotOverrun();
    code.Build(lengths.data(), alphabetSize);
}

// The five codes that decode one pixel or one backward reference.
struct TCodeGroup {
    TPrefixCode green, red, blue, alpha, distance;
};

constexpr int LiteralCount = 256, LengthCount = 24, DistanceCount = 40;

uint32_t PrefixValue(TLsbReader& in, int prefix) {
    if (prefix < 4)
        return static_cast<uint32_t>(prefix) + 1;
    const int extraBits = (prefix - 2) >> 1;
    const uint32_t offset = (2u + (static_cast<uint32_t>(prefix) & 1u)) << extraBits;
    return offset + in.Read(extraBits) + 1;
}

// Distance codes 1..120 name nearby pixels as (dx, dy); the rest are plain distances.
constexpr int8_t DistanceMap[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1},
    {2, 2},  {-2, 2}, {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3},
    {3, 2},  {-3, 2}, {0, 4},  {4, 0},  {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3},
    {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},  {-3, 4}, {4, 3},  {-4, 3}, {5, 0},
    {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2}, {4, 4},  {-4, 4},
    {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6},
    {6, 3},  {-6, 3}, {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1},
    {4, 6},  {-4, 6}, {6, 4},  {-6, 4}, {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7},
    {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5}, {8, 0},  {4, 7},  {-4, 7}, {7, 4},
    {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7}, {7, 5},  {-7, 5},
    {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7}};

uint32_t DivRoundUp(uint32_t v, int bits) {
    return (v + (1u << bits) - 1) >> bits;
}

// Decodes one entropy-coded image of width x height ARGB pixels. The main image may carry
// a meta prefix image that picks a code group per block; the others use one group.
std::vector<uint32_t> DecodeEntropyImage(TLsbReader& in, uint32_t width, uint32_t height,
                                         bool isMain) {
    int cacheBits = 0;
    if (in.Read(1)) {
        cacheBits = static_cast<int>(in.Read(4));
        if (cacheBits < 1 || cacheBits > 11)
            throw TWebpError(BadLossless);
    }
    int metaBits = 0;
    uint32_t metaWidth = 0;
    std::vector<uint32_t> meta;
    size_t groupCount = 1;
    if (isMain && in.Read(1)) {
        metaBits = static_cast<int>(in.Read(3)) + 2;
        metaWidth = DivRoundUp(width, metaBits);
        meta = DecodeEntropyImage(in, metaWidth, DivRoundUp(height, metaBits), false);
        uint32_t most = 0;
        for (uint32_t& m : meta) {
            m = (m >> 8) & 0xFFFF;
            most = std::max(most, m);
        }
        groupCount = size_t{most} + 1;
    }
    const int cacheSize = cacheBits ? 1 << cacheBits : 0;
    std::vector<TCodeGroup> groups(groupCount);
    for (TCodeGroup& g : groups) {
        ReadPrefixCode(in, LiteralCount + LengthCount + cacheSize, g.green);
        ReadPrefixCode(in, LiteralCount, g.red);
        ReadPrefixCode(in, LiteralCount, g.blue);
        ReadPrefixCode(in, LiteralCount, g.alpha);
        ReadPrefixCode(in, DistanceCount, g.distance);
    }

    const size_t total = static_cast<size_t>(width) * height;
    // Reserved at once but filled as the data arrives: a short stream that states a large
    // image fails before it has touched more than it decoded.
    std::vector<uint32_t> pixels;
    pixels.reserve(total);
    pixels.resize(std::min<size_t>(total, width));
    std::vector<uint32_t> cache(static_cast<size_t>(cacheSize));
    const int cacheShift = 32 - cacheBits;
    const uint32_t blockMask = metaBits ? (1u << metaBits) - 1 : ~0u;
    size_t pos = 0;
    uint32_t x = 0, y = 0;
    const TCodeGroup* g = &groups[0];
    size_t cached = 0; // pixels before this one are in the colour cache
    while (pos < total) {
        if (metaBits && (x & blockMask) == 0)
            g = &groups[meta[static_cast<size_t>(y >> metaBits) * metaWidth + (x >> metaBits)]];
        const int s = g->green.Read(in);
        if (s < LiteralCount) {
            const uint32_t red = static_cast<uint32_t>(g->red.Read(in));
            const uint32_t blue = static_cast<uint32_t>(g->blue.Read(in));
            const uint32_t alpha = static_cast<uint32_t>(g->alpha.Read(in));
            pixels[pos++] = (alpha << 24) | (red << 16) | (static_cast<uint32_t>(s) << 8) | blue;
            if (++x == width) {
                x = 0;
                ++y;
                in.CheckNotOverrun();
                pixels.resize(std::min<size_t>(total, pos + width));
            }
        } else if (s < LiteralCount + LengthCount) {
            const uint32_t length = PrefixValue(in, s - LiteralCount);
            const uint32_t code = PrefixValue(in, g->distance.Read(in));
            int64_t distance;
            if (code > 120) {
                distance = static_cast<int64_t>(code) - 120;
            } else {
                distance = DistanceMap[code - 1][0] + int64_t{DistanceMap[code - 1][1]} * width;
                if (distance < 1)
                    distance = 1;
            }
            in.CheckNotOverrun();
            if (static_cast<uint64_t>(distance) > pos || length > total - pos)
                throw TWebpError(BadLossless);
            pixels.resize(std::min<size_t>(total, std::max(pixels.size(), pos + length + width)));
            const uint32_t* from = &pixels[pos - static_cast<size_t>(distance)];
            uint32_t* to = &pixels[pos];
            for (uint32_t i = 0; i < length; ++i) // may overlap: a repeat of a short run
                to[i] = from[i];
            pos += length;
            x += length;
            while (x >= width) {
                x -= width;
                ++y;
            }
            if (metaBits && (x & blockMask) != 0 && pos < total)
                g = &groups[meta[static_cast<size_t>(y >> metaBits) * metaWidth + (x >> metaBits)]];
        } else {
            const size_t index = static_cast<size_t>(s - LiteralCount - LengthCount);
            for (; cached < pos; ++cached)
                cache[(pixels[cached] * 0x1E35A7BDu) >> cacheShift] = pixels[cached];
            pixels[pos++] = cache[index];
            if (++x == width) {
                x = 0;
                ++y;
                pixels.resize(std::min<size_t>(total, pos + width));
            }
        }
        if (!cacheSize)
            cached = pos;
    }
    in.CheckNotOverrun();
    return pixels;
}

uint32_t AddPixels(uint32_t a, uint32_t b) {
    return (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u) |
           (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu);
}
uint32_t Average2(uint32_t a, uint32_t b) {
    return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b);
}
inline int Byte(uint32_t v, int shift) {
    return static_cast<int>((v >> shift) & 0xFF);
}
inline int AbsDiff(uint32_t a, uint32_t b, int shift) {
    const int d = Byte(a, shift) - Byte(b, shift);
    return d < 0 ? -d : d;
}
inline uint32_t Select(uint32_t left, uint32_t top, uint32_t topLeft) {
    // Manhattan distances of the gradient estimate (left + top - topLeft) to each neighbour.
    const int toLeft = AbsDiff(top, topLeft, 0) + AbsDiff(top, topLeft, 8) +
                       AbsDiff(top, topLeft, 16) + AbsDiff(top, topLeft, 24);
    const int toTop = AbsDiff(left, topLeft, 0) + AbsDiff(left, topLeft, 8) +
                      AbsDiff(left, topLeft, 16) + AbsDiff(left, topLeft, 24);
    return toLeft < toTop ? left : top;
}
inline uint32_t ClampedByte(int v, int shift) {
    return static_cast<uint32_t>(Clip8(v)) << shift;
}
inline uint32_t ClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c) {
    return ClampedByte(Byte(a, 0) + Byte(b, 0) - Byte(c, 0), 0) |
           ClampedByte(Byte(a, 8) + Byte(b, 8) - Byte(c, 8), 8) |
           ClampedByte(Byte(a, 16) + Byte(b, 16) - Byte(c, 16), 16) |
           ClampedByte(Byte(a, 24) + Byte(b, 24) - Byte(c, 24), 24);
}
inline uint32_t ClampAddSubtractHalf(uint32_t a, uint32_t b) {
    auto half = [a, b](int shift) {
        const int va = Byte(a, shift);
        return ClampedByte(va + (va - Byte(b, shift)) / 2, shift);
    };
    return half(0) | half(8) | half(16) | half(24);
}

// Adds the prediction of one mode to a run of pixels of a row (not the first row nor the
// first column); the mode is the same along the run, so it is chosen once.
template <int Mode> void PredictRun(uint32_t* p, uint32_t count, uint32_t width) {
    const uint32_t* top = p - width;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t left = p[static_cast<ptrdiff_t>(i) - 1];
        const uint32_t up = top[i], upLeft = top[static_cast<ptrdiff_t>(i) - 1];
        const uint32_t upRight = top[i + 1];
        uint32_t pred;
        if constexpr (Mode == 1)
            pred = left;
        else if constexpr (Mode == 2)
            pred = up;
        else if constexpr (Mode == 3)
            pred = upRight;
        else if constexpr (Mode == 4)
            pred = upLeft;
        else if constexpr (Mode == 5)
            pred = Average2(Average2(left, upRight), up);
        else if constexpr (Mode == 6)
            pred = Average2(left, upLeft);
        else if constexpr (Mode == 7)
            pred = Average2(left, up);
        else if constexpr (Mode == 8)
            pred = Average2(upLeft, up);
        else if constexpr (Mode == 9)
            pred = Average2(up, upRight);
        else if constexpr (Mode == 10)
            pred = Average2(Average2(left, upLeft), Average2(up, upRight));
        else if constexpr (Mode == 11)
            pred = Select(left, up, upLeft);
        else if constexpr (Mode == 12)
            pred = ClampAddSubtractFull(left, up, upLeft);
        else if constexpr (Mode == 13)
            pred = ClampAddSubtractHalf(Average2(left, up), upLeft);
        else // 0, and 14 and 15 which no encoder writes
            pred = 0xFF000000u;
        p[i] = AddPixels(p[i], pred);
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// Modes 12 and 13 clamp each channel, and each pixel waits for the one before it: with
// SSE2 the four channels of a pixel go together, in a few short steps.
inline __m128i Channels(uint32_t argb) { // the four bytes as 16-bit values
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(argb)), _mm_setzero_si128());
}
// Adds the prediction (clamped to bytes) to the residual: the pixel, as 16-bit values too.
inline __m128i AddToPixel(uint32_t& pixel, __m128i pred) {
    const __m128i sum =
        _mm_add_epi8(_mm_packus_epi16(pred, pred), _mm_cvtsi32_si128(static_cast<int>(pixel)));
    pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
    return _mm_unpacklo_epi8(sum, _mm_setzero_si128());
}
template <> void PredictRun<12>(uint32_t* p, uint32_t count, uint32_t width) {
    const uint32_t* top = p - width;
    __m128i left = Channels(p[-1]);
    for (uint32_t i = 0; i < count; ++i) {
        const __m128i gradient =
            _mm_sub_epi16(Channels(top[i]), Channels(top[static_cast<ptrdiff_t>(i) - 1]));
        left = AddToPixel(p[i], _mm_add_epi16(left, gradient));
    }
}
template <> void PredictRun<13>(uint32_t* p, uint32_t count, uint32_t width) {
    const uint32_t* top = p - width;
    uint32_t left = p[-1];
    for (uint32_t i = 0; i < count; ++i) {
        const __m128i average = Channels(Average2(left, top[i]));
        const __m128i d = _mm_sub_epi16(average, Channels(top[static_cast<ptrdiff_t>(i) - 1]));
        // Half the difference, rounded towards zero.
        const __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
        AddToPixel(p[i], _mm_add_epi16(average, half));
        left = p[i];
    }
}
#endif

using TPredictRun = void (*)(uint32_t*, uint32_t, uint32_t);
constexpr TPredictRun PredictRuns[16] = {
    PredictRun<0>,  PredictRun<1>,  PredictRun<2>,  PredictRun<3>, PredictRun<4>,  PredictRun<5>,
    PredictRun<6>,  PredictRun<7>,  PredictRun<8>,  PredictRun<9>, PredictRun<10>, PredictRun<11>,
    PredictRun<12>, PredictRun<13>, PredictRun<14>, PredictRun<15>};

struct TTransform {
    int type = 0;
    int bits = 0;
    uint32_t width = 0; // of the image this transform's inverse works on
    std::vector<uint32_t> data;
};

void InversePredictor(const TTransform& t, std::vector<uint32_t>& px, uint32_t width,
                      uint32_t height) {
    px[0] = AddPixels(px[0], 0xFF000000u);
    for (uint32_t x = 1; x < width; ++x)
        px[x] = AddPixels(px[x], px[x - 1]);
    const uint32_t blocksWide = DivRoundUp(width, t.bits);
    const uint32_t block = 1u << t.bits;
    for (uint32_t y = 1; y < height; ++y) {
        uint32_t* row = &px[static_cast<size_t>(y) * width];
        row[0] = AddPixels(row[0], row[-static_cast<ptrdiff_t>(width)]);
        const uint32_t* modes = &t.data[static_cast<size_t>(y >> t.bits) * blocksWide];
        for (uint32_t x = 1; x < width;) {
            const uint32_t end = std::min(width, (x & ~(block - 1)) + block);
            PredictRuns[(modes[x >> t.bits] >> 8) & 0xF](row + x, end - x, width);
            x = end;
        }
    }
}

int ColourDelta(uint32_t t, uint32_t c) {
    return (static_cast<int8_t>(t) * static_cast<int8_t>(c)) >> 5;
}

void InverseColour(const TTransform& t, std::vector<uint32_t>& px, uint32_t width,
                   uint32_t height) {
    const uint32_t blocksWide = DivRoundUp(width, t.bits);
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* row = &px[static_cast<size_t>(y) * width];
        const uint32_t* elements = &t.data[static_cast<size_t>(y >> t.bits) * blocksWide];
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t e = elements[x >> t.bits];
            const uint32_t argb = row[x];
            const uint32_t green = (argb >> 8) & 0xFF;
            const uint32_t red =
                ((argb >> 16) + static_cast<uint32_t>(ColourDelta(e, green))) & 0xFF;
            uint32_t blue = argb + static_cast<uint32_t>(ColourDelta(e >> 8, green));
            blue = (blue + static_cast<uint32_t>(ColourDelta(e >> 16, red))) & 0xFF;
            row[x] = (argb & 0xFF00FF00u) | (red << 16) | blue;
        }
    }
}

// Applies f to every pixel, in blocks of a fixed count so that compilers vectorise.
template <typename F> void ForEachPixel(std::vector<uint32_t>& px, F f) {
    constexpr size_t Block = 16;
    const size_t whole = px.size() / Block * Block;
    for (size_t i = 0; i < whole; i += Block) {
        uint32_t* p = &px[i];
        for (size_t k = 0; k < Block; ++k)
            p[k] = f(p[k]);
    }
    for (size_t i = whole; i < px.size(); ++i)
        px[i] = f(px[i]);
}

void AddGreen(std::vector<uint32_t>& px) {
    ForEachPixel(px, [](uint32_t p) {
        const uint32_t green = (p >> 8) & 0xFF;
        return (p & 0xFF00FF00u) | ((p + (green << 16)) & 0x00FF0000u) | ((p + green) & 0xFFu);
    });
}

std::vector<uint32_t> InverseIndexing(const TTransform& t, const std::vector<uint32_t>& packed,
                                      uint32_t width, uint32_t height) {
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    const uint32_t packedWidth = DivRoundUp(width, t.bits);
    const int bitsPerIndex = 8 >> t.bits;
    const uint32_t indexMask = (1u << bitsPerIndex) - 1;
    const uint32_t xMask = (1u << t.bits) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* in = &packed[static_cast<size_t>(y) * packedWidth];
        uint32_t* row = &out[static_cast<size_t>(y) * width];
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t index =
                ((in[x >> t.bits] >> 8) >> ((x & xMask) * static_cast<uint32_t>(bitsPerIndex))) &
                indexMask;
            row[x] = t.data[index]; // the palette is padded with transparent black
        }
    }
    return out;
}

// A VP8L image stream after its header: transforms, then the main entropy-coded image.
// Returns ARGB pixels.
std::vector<uint32_t> DecodeLosslessStream(TLsbReader& in, uint32_t width, uint32_t height) {
    std::vector<TTransform> transforms;
    uint32_t codedWidth = width;
    unsigned seen = 0;
    while (in.Read(1)) {
        TTransform t;
        t.type = static_cast<int>(in.Read(2));
        if (seen & (1u << t.type))
            throw TWebpError(BadLossless);
        seen |= 1u << t.type;
        t.width = codedWidth;
        if (t.type == 0 || t.type == 1) {
            t.bits = static_cast<int>(in.Read(3)) + 2;
            t.data = DecodeEntropyImage(in, DivRoundUp(codedWidth, t.bits),
                                        DivRoundUp(height, t.bits), false);
        } else if (t.type == 3) {
            const uint32_t colours = in.Read(8) + 1;
            t.bits = colours <= 2 ? 3 : colours <= 4 ? 2 : colours <= 16 ? 1 : 0;
            std::vector<uint32_t> palette = DecodeEntropyImage(in, colours, 1, false);
            for (size_t i = 1; i < palette.size(); ++i)
                palette[i] = AddPixels(palette[i], palette[i - 1]);
            palette.resize(size_t{1} << (8 >> t.bits), 0);
            t.data = std::move(palette);
            codedWidth = DivRoundUp(codedWidth, t.bits);
        }
        transforms.push_back(std::move(t));
    }
    std::vector<uint32_t> px = DecodeEntropyImage(in, codedWidth, height, true);
    for (auto t = transforms.rbegin(); t != transforms.rend(); ++t) {
        switch (t->type) {
        case 0:
            InversePredictor(*t, px, t->width, height);
            break;
        case 1:
            InverseColour(*t, px, t->width, height);
            break;
        case 2:
            AddGreen(px);
            break;
        default:
            px = InverseIndexing(*t, px, t->width, height);
            break;
        }
    }
    return px;
}

struct TLosslessHeader {
    uint32_t width, height;
};

std::optional<TLosslessHeader> ReadLosslessHeader(const uint8_t* data, size_t size) {
    if (size < 5 || data[0] != 0x2F)
        return std::nullopt;
    const uint32_t bits = Le32(data + 1);
    if ((bits >> 29) != 0) // version
        return std::nullopt;
    return TLosslessHeader{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
}

TImage DecodeLossless(const uint8_t* data, size_t size) {
    const std::optional<TLosslessHeader> h = ReadLosslessHeader(data, size);
    if (!h)
        throw TWebpError(BadLossless);
    CheckSize(h->width, h->height);
    TLsbReader in(data + 5, size - 5);
    std::vector<uint32_t> argb = DecodeLosslessStream(in, h->width, h->height);
    TImage image;
    image.width = h->width;
    image.height = h->height;
    image.rgba.resize(argb.size() * 4);
    if constexpr (std::endian::native == std::endian::little) {
        // ARGB words to RGBA bytes: swap red and blue, then copy as they lie in memory.
        ForEachPixel(argb, [](uint32_t p) {
            return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        });
        std::memcpy(image.rgba.data(), argb.data(), image.rgba.size());
    } else {
        uint8_t* out = image.rgba.data();
        for (const uint32_t p : argb) {
            out[0] = static_cast<uint8_t>(p >> 16);
            out[1] = static_cast<uint8_t>(p >> 8);
            out[2] = static_cast<uint8_t>(p);
            out[3] = static_cast<uint8_t>(p >> 24);
            out += 4;
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// Lossy (VP8 key frames)

// Chance that each token probability is replaced in the frame header (RFC 6386, 13.4).
constexpr uint8_t CoeffUpdateProbs[4 * 8 * 3 * 11] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 176, 246, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 223, 241, 252, 255, 255, 255, 255, 255, 255, 255, 255, 249, 253,
    253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 244, 252, 255, 255, 255, 255, 255, 255, 255,
    255, 234, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 253, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 246, 254, 255, 255, 255, 255, 255, 255, 255, 255, 239, 253, 254, 255,
    255, 255, 255, 255, 255, 255, 255, 254, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    248, 254, 255, 255, 255, 255, 255, 255, 255, 255, 251, 255, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 253, 254, 255, 255, 255,
    255, 255, 255, 255, 255, 251, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 253, 255, 254, 255, 255, 255, 255, 255, 255,
    250, 255, 254, 255, 254, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 217, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 225, 252, 241, 253, 255, 255, 254, 255, 255, 255,
    255, 234, 250, 241, 250, 253, 255, 253, 254, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 223, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 238, 253, 254, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 248, 254, 255, 255, 255, 255, 255, 255, 255, 255, 249,
    254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 247, 254, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 253, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 252, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255,
    255, 255, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 254, 253, 255, 255, 255, 255, 255, 255, 255, 255, 250, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 186, 251, 250, 255,
    255, 255, 255, 255, 255, 255, 255, 234, 251, 244, 254, 255, 255, 255, 255, 255, 255, 255, 251,
    251, 243, 253, 254, 255, 254, 255, 255, 255, 255, 255, 253, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 236, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 251, 253, 253, 254, 254, 255,
    255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 254, 254, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 248, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 250, 254, 252, 254, 255, 255, 255, 255, 255, 255, 255, 248, 254, 249,
    253, 255, 255, 255, 255, 255, 255, 255, 255, 253, 253, 255, 255, 255, 255, 255, 255, 255, 255,
    246, 253, 253, 255, 255, 255, 255, 255, 255, 255, 255, 252, 254, 251, 254, 254, 255, 255, 255,
    255, 255, 255, 255, 254, 252, 255, 255, 255, 255, 255, 255, 255, 255, 248, 254, 253, 255, 255,
    255, 255, 255, 255, 255, 255, 253, 255, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 251,
    254, 255, 255, 255, 255, 255, 255, 255, 255, 245, 251, 254, 255, 255, 255, 255, 255, 255, 255,
    255, 253, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 251, 253, 255, 255, 255, 255,
    255, 255, 255, 255, 252, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 252, 255, 255, 255, 255, 255, 255, 255, 255, 255, 249,
    255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 250, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

// Token probabilities at the start of every key frame (RFC 6386, 13.5).
constexpr uint8_t DefaultCoeffProbs[4 * 8 * 3 * 11] = {
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 253, 136, 254, 255, 228,
    219, 128, 128, 128, 128, 128, 189, 129, 242, 255, 227, 213, 255, 219, 128, 128, 128, 106, 126,
    227, 252, 214, 209, 255, 255, 128, 128, 128, 1,   98,  248, 255, 236, 226, 255, 255, 128, 128,
    128, 181, 133, 238, 254, 221, 234, 255, 154, 128, 128, 128, 78,  134, 202, 247, 198, 180, 255,
    219, 128, 128, 128, 1,   185, 249, 255, 243, 255, 128, 128, 128, 128, 128, 184, 150, 247, 255,
    236, 224, 128, 128, 128, 128, 128, 77,  110, 216, 255, 236, 230, 128, 128, 128, 128, 128, 1,
    101, 251, 255, 241, 255, 128, 128, 128, 128, 128, 170, 139, 241, 252, 236, 209, 255, 255, 128,
    128, 128, 37,  116, 196, 243, 228, 255, 255, 255, 128, 128, 128, 1,   204, 254, 255, 245, 255,
    128, 128, 128, 128, 128, 207, 160, 250, 255, 238, 128, 128, 128, 128, 128, 128, 102, 103, 231,
    255, 211, 171, 128, 128, 128, 128, 128, 1,   152, 252, 255, 240, 255, 128, 128, 128, 128, 128,
    177, 135, 243, 255, 234, 225, 128, 128, 128, 128, 128, 80,  129, 211, 255, 194, 224, 128, 128,
    128, 128, 128, 1,   1,   255, 128, 128, 128, 128, 128, 128, 128, 128, 246, 1,   255, 128, 128,
    128, 128, 128, 128, 128, 128, 255, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 198, 35,
    237, 223, 193, 187, 162, 160, 145, 155, 62,  131, 45,  198, 221, 172, 176, 220, 157, 252, 221,
    1,   68,  47,  146, 208, 149, 167, 221, 162, 255, 223, 128, 1,   149, 241, 255, 221, 224, 255,
    255, 128, 128, 128, 184, 141, 234, 253, 222, 220, 255, 199, 128, 128, 128, 81,  99,  181, 242,
    176, 190, 249, 202, 255, 255, 128, 1,   129, 232, 253, 214, 197, 242, 196, 255, 255, 128, 99,
    121, 210, 250, 201, 198, 255, 202, 128, 128, 128, 23,  91,  163, 242, 170, 187, 247, 210, 255,
    255, 128, 1,   200, 246, 255, 234, 255, 128, 128, 128, 128, 128, 109, 178, 241, 255, 231, 245,
    255, 255, 128, 128, 128, 44,  130, 201, 253, 205, 192, 255, 255, 128, 128, 128, 1,   132, 239,
    251, 219, 209, 255, 165, 128, 128, 128, 94,  136, 225, 251, 218, 190, 255, 255, 128, 128, 128,
    22,  100, 174, 245, 186, 161, 255, 199, 128, 128, 128, 1,   182, 249, 255, 232, 235, 128, 128,
    128, 128, 128, 124, 143, 241, 255, 227, 234, 128, 128, 128, 128, 128, 35,  77,  181, 251, 193,
    211, 255, 205, 128, 128, 128, 1,   157, 247, 255, 236, 231, 255, 255, 128, 128, 128, 121, 141,
    235, 255, 225, 227, 255, 255, 128, 128, 128, 45,  99,  188, 251, 195, 217, 255, 224, 128, 128,
    128, 1,   1,   251, 255, 213, 255, 128, 128, 128, 128, 128, 203, 1,   248, 255, 255, 128, 128,
    128, 128, 128, 128, 137, 1,   177, 255, 224, 255, 128, 128, 128, 128, 128, 253, 9,   248, 251,
    207, 208, 255, 192, 128, 128, 128, 175, 13,  224, 243, 193, 185, 249, 198, 255, 255, 128, 73,
    17,  171, 221, 161, 179, 236, 167, 255, 234, 128, 1,   95,  247, 253, 212, 183, 255, 255, 128,
    128, 128, 239, 90,  244, 250, 211, 209, 255, 255, 128, 128, 128, 155, 77,  195, 248, 188, 195,
    255, 255, 128, 128, 128, 1,   24,  239, 251, 218, 219, 255, 205, 128, 128, 128, 201, 51,  219,
    255, 196, 186, 128, 128, 128, 128, 128, 69,  46,  190, 239, 201, 218, 255, 228, 128, 128, 128,
    1,   191, 251, 255, 255, 128, 128, 128, 128, 128, 128, 223, 165, 249, 255, 213, 255, 128, 128,
    128, 128, 128, 141, 124, 248, 255, 255, 128, 128, 128, 128, 128, 128, 1,   16,  248, 255, 255,
    128, 128, 128, 128, 128, 128, 190, 36,  230, 255, 236, 255, 128, 128, 128, 128, 128, 149, 1,
    255, 128, 128, 128, 128, 128, 128, 128, 128, 1,   226, 255, 128, 128, 128, 128, 128, 128, 128,
    128, 247, 192, 255, 128, 128, 128, 128, 128, 128, 128, 128, 240, 128, 255, 128, 128, 128, 128,
    128, 128, 128, 128, 1,   134, 252, 255, 255, 128, 128, 128, 128, 128, 128, 213, 62,  250, 255,
    255, 128, 128, 128, 128, 128, 128, 55,  93,  255, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 202, 24,  213, 235, 186, 191,
    220, 160, 240, 175, 255, 126, 38,  182, 232, 169, 184, 228, 174, 255, 187, 128, 61,  46,  138,
    219, 151, 178, 240, 170, 255, 216, 128, 1,   112, 230, 250, 199, 191, 247, 159, 255, 255, 128,
    166, 109, 228, 252, 211, 215, 255, 174, 128, 128, 128, 39,  77,  162, 232, 172, 180, 245, 178,
    255, 255, 128, 1,   52,  220, 246, 198, 199, 249, 220, 255, 255, 128, 124, 74,  191, 243, 183,
    193, 250, 221, 255, 255, 128, 24,  71,  130, 219, 154, 170, 243, 182, 255, 255, 128, 1,   182,
    225, 249, 219, 240, 255, 224, 128, 128, 128, 149, 150, 226, 252, 216, 205, 255, 171, 128, 128,
    128, 28,  108, 170, 242, 183, 194, 254, 223, 255, 255, 128, 1,   81,  230, 252, 204, 203, 255,
    192, 128, 128, 128, 123, 102, 209, 247, 188, 196, 255, 233, 128, 128, 128, 20,  95,  153, 243,
    164, 173, 255, 203, 128, 128, 128, 1,   222, 248, 255, 216, 213, 128, 128, 128, 128, 128, 168,
    175, 246, 252, 235, 205, 255, 255, 128, 128, 128, 47,  116, 215, 255, 211, 212, 255, 255, 128,
    128, 128, 1,   121, 236, 253, 212, 214, 255, 255, 128, 128, 128, 141, 84,  213, 252, 201, 202,
    255, 219, 128, 128, 128, 42,  80,  160, 240, 162, 185, 255, 205, 128, 128, 128, 1,   1,   255,
    128, 128, 128, 128, 128, 128, 128, 128, 244, 1,   255, 128, 128, 128, 128, 128, 128, 128, 128,
    238, 1,   255, 128, 128, 128, 128, 128, 128, 128, 128,
};

// Subblock mode probabilities by the modes above and to the left (RFC 6386, 11.5).
constexpr uint8_t SubblockModeProbs[10 * 10 * 9] = {
    231, 120, 48,  89,  115, 113, 120, 152, 112, 152, 179, 64,  126, 170, 118, 46,  70,  95,  175,
    69,  143, 80,  85,  82,  72,  155, 103, 56,  58,  10,  171, 218, 189, 17,  13,  152, 144, 71,
    10,  38,  171, 213, 144, 34,  26,  114, 26,  17,  163, 44,  195, 21,  10,  173, 121, 24,  80,
    195, 26,  62,  44,  64,  85,  170, 46,  55,  19,  136, 160, 33,  206, 71,  63,  20,  8,   114,
    114, 208, 12,  9,   226, 81,  40,  11,  96,  182, 84,  29,  16,  36,  134, 183, 89,  137, 98,
    101, 106, 165, 148, 72,  187, 100, 130, 157, 111, 32,  75,  80,  66,  102, 167, 99,  74,  62,
    40,  234, 128, 41,  53,  9,   178, 241, 141, 26,  8,   107, 104, 79,  12,  27,  217, 255, 87,
    17,  7,   74,  43,  26,  146, 73,  166, 49,  23,  157, 65,  38,  105, 160, 51,  52,  31,  115,
    128, 87,  68,  71,  44,  114, 51,  15,  186, 23,  47,  41,  14,  110, 182, 183, 21,  17,  194,
    66,  45,  25,  102, 197, 189, 23,  18,  22,  88,  88,  147, 150, 42,  46,  45,  196, 205, 43,
    97,  183, 117, 85,  38,  35,  179, 61,  39,  53,  200, 87,  26,  21,  43,  232, 171, 56,  34,
    51,  104, 114, 102, 29,  93,  77,  107, 54,  32,  26,  51,  1,   81,  43,  31,  39,  28,  85,
    171, 58,  165, 90,  98,  64,  34,  22,  116, 206, 23,  34,  43,  166, 73,  68,  25,  106, 22,
    64,  171, 36,  225, 114, 34,  19,  21,  102, 132, 188, 16,  76,  124, 62,  18,  78,  95,  85,
    57,  50,  48,  51,  193, 101, 35,  159, 215, 111, 89,  46,  111, 60,  148, 31,  172, 219, 228,
    21,  18,  111, 112, 113, 77,  85,  179, 255, 38,  120, 114, 40,  42,  1,   196, 245, 209, 10,
    25,  109, 100, 80,  8,   43,  154, 1,   51,  26,  71,  88,  43,  29,  140, 166, 213, 37,  43,
    154, 61,  63,  30,  155, 67,  45,  68,  1,   209, 142, 78,  78,  16,  255, 128, 34,  197, 171,
    41,  40,  5,   102, 211, 183, 4,   1,   221, 51,  50,  17,  168, 209, 192, 23,  25,  82,  125,
    98,  42,  88,  104, 85,  117, 175, 82,  95,  84,  53,  89,  128, 100, 113, 101, 45,  75,  79,
    123, 47,  51,  128, 81,  171, 1,   57,  17,  5,   71,  102, 57,  53,  41,  49,  115, 21,  2,
    10,  102, 255, 166, 23,  6,   38,  33,  13,  121, 57,  73,  26,  1,   85,  41,  10,  67,  138,
    77,  110, 90,  47,  114, 101, 29,  16,  10,  85,  128, 101, 196, 26,  57,  18,  10,  102, 102,
    213, 34,  20,  43,  117, 20,  15,  36,  163, 128, 68,  1,   26,  138, 31,  36,  171, 27,  166,
    38,  44,  229, 67,  87,  58,  169, 82,  115, 26,  59,  179, 63,  59,  90,  180, 59,  166, 93,
    73,  154, 40,  40,  21,  116, 143, 209, 34,  39,  175, 57,  46,  22,  24,  128, 1,   54,  17,
    37,  47,  15,  16,  183, 34,  223, 49,  45,  183, 46,  17,  33,  183, 6,   98,  15,  32,  183,
    65,  32,  73,  115, 28,  128, 23,  128, 205, 40,  3,   9,   115, 51,  192, 18,  6,   223, 87,
    37,  9,   115, 59,  77,  64,  21,  47,  104, 55,  44,  218, 9,   54,  53,  130, 226, 64,  90,
    70,  205, 40,  41,  23,  26,  57,  54,  57,  112, 184, 5,   41,  38,  166, 213, 30,  34,  26,
    133, 152, 116, 10,  32,  134, 75,  32,  12,  51,  192, 255, 160, 43,  51,  39,  19,  53,  221,
    26,  114, 32,  73,  255, 31,  9,   65,  234, 2,   15,  1,   118, 73,  88,  31,  35,  67,  102,
    85,  55,  186, 85,  56,  21,  23,  111, 59,  205, 45,  37,  192, 55,  38,  70,  124, 73,  102,
    1,   34,  98,  102, 61,  71,  37,  34,  53,  31,  243, 192, 69,  60,  71,  38,  73,  119, 28,
    222, 37,  68,  45,  128, 34,  1,   47,  11,  245, 171, 62,  17,  19,  70,  146, 85,  55,  62,
    70,  75,  15,  9,   9,   64,  255, 184, 119, 16,  37,  43,  37,  154, 100, 163, 85,  160, 1,
    63,  9,   92,  136, 28,  64,  32,  201, 85,  86,  6,   28,  5,   64,  255, 25,  248, 1,   56,
    8,   17,  132, 137, 255, 55,  116, 128, 58,  15,  20,  82,  135, 57,  26,  121, 40,  164, 50,
    31,  137, 154, 133, 25,  35,  218, 51,  103, 44,  131, 131, 123, 31,  6,   158, 86,  40,  64,
    135, 148, 224, 45,  183, 128, 22,  26,  17,  131, 240, 154, 14,  1,   209, 83,  12,  13,  54,
    192, 255, 68,  47,  28,  45,  16,  21,  91,  64,  222, 7,   1,   197, 56,  21,  39,  155, 60,
    138, 23,  102, 213, 85,  26,  85,  85,  128, 128, 32,  146, 171, 18,  11,  7,   63,  144, 171,
    4,   4,   246, 35,  27,  10,  146, 174, 171, 12,  26,  128, 190, 80,  35,  99,  180, 80,  126,
    54,  45,  85,  126, 47,  87,  176, 51,  41,  20,  32,  101, 75,  128, 139, 118, 146, 116, 128,
    85,  56,  41,  15,  176, 236, 85,  37,  9,   62,  146, 36,  19,  30,  171, 255, 97,  27,  20,
    71,  30,  17,  119, 118, 255, 17,  18,  138, 101, 38,  60,  138, 55,  70,  43,  26,  142, 138,
    45,  61,  62,  219, 1,   81,  188, 64,  32,  41,  20,  117, 151, 142, 20,  21,  163, 112, 19,
    12,  61,  195, 128, 48,  4,   24,
};

// Quantiser step of DC coefficients by index (RFC 6386, 14.1).
constexpr uint16_t DcQuant[128] = {
    4,   5,   6,   7,   8,   9,   10,  10,  11,  12,  13,  14,  15,  16,  17,  17,  18,  19,  20,
    20,  21,  21,  22,  22,  23,  23,  24,  25,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,
    35,  36,  37,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  46,  47,  48,  49,  50,  51,
    52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
    71,  72,  73,  74,  75,  76,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,
    89,  91,  93,  95,  96,  98,  100, 101, 102, 104, 106, 108, 110, 112, 114, 116, 118, 122, 124,
    126, 128, 130, 132, 134, 136, 138, 140, 143, 145, 148, 151, 154, 157,
};

// Quantiser step of AC coefficients by index (RFC 6386, 14.1).
constexpr uint16_t AcQuant[128] = {
    4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,
    23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  60,  62,
    64,  66,  68,  70,  72,  74,  76,  78,  80,  82,  84,  86,  88,  90,  92,  94,  96,  98,  100,
    102, 104, 106, 108, 110, 112, 114, 116, 119, 122, 125, 128, 131, 134, 137, 140, 143, 146, 149,
    152, 155, 158, 161, 164, 167, 170, 173, 177, 181, 185, 189, 193, 197, 201, 205, 209, 213, 217,
    221, 225, 229, 234, 239, 245, 249, 254, 259, 264, 269, 274, 279, 284,
};

constexpr uint8_t Zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t Bands[17] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 0};
constexpr uint8_t Cat3[] = {173, 148, 140, 0};
constexpr uint8_t Cat4[] = {176, 155, 140, 135, 0};
constexpr uint8_t Cat5[] = {180, 157, 141, 134, 130, 0};
constexpr uint8_t Cat6[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
constexpr const uint8_t* LargeCats[4] = {Cat3, Cat4, Cat5, Cat6};
constexpr int LargeCatBase[4] = {11, 19, 35, 67};

// Trees as in the format: positive entries index the next pair, others are -leaf.
constexpr int8_t SegmentTree[6] = {2, 4, -0, -1, -2, -3};
// Subblock modes in the order of the format: DC, TM, VE, HE, LD, RD, VR, VL, HD, HU.
enum { BDc, BTm, BVe, BHe, BLd, BRd, BVr, BVl, BHd, BHu };
constexpr int8_t SubblockTree[18] = {-BDc, 2,    -BTm, 4,    -BVe, 6,    8,  12,   -BHe,
                                     10,   -BRd, -BVr, -BLd, 14,   -BVl, 16, -BHd, -BHu};
// Whole-block modes share numbers with the subblock modes they imply for the context of
// neighbouring subblocks; BPred stands for "one mode per subblock".
enum { DcPred = BDc, TmPred = BTm, VPred = BVe, HPred = BHe, BPred = 10 };
constexpr int8_t YModeTree[8] = {-BPred, 2, 4, 6, -DcPred, -VPred, -HPred, -TmPred};
constexpr uint8_t YModeProbs[4] = {145, 156, 163, 128};
constexpr int8_t UvModeTree[6] = {-DcPred, 2, -VPred, 4, -HPred, -TmPred};
constexpr uint8_t UvModeProbs[3] = {142, 114, 183};

// The decoder keeps its range minus one (0..254), which spares an addition on every bit.
// Renormalising shifts the range left until it reaches 128..255 again: by how much, and
// the range minus one that results, both by the range minus one before.
constexpr std::array<uint8_t, 256> NormShift = [] {
    std::array<uint8_t, 256> t{};
    for (int r = 0; r < 255; ++r)
        t[static_cast<size_t>(r)] =
            static_cast<uint8_t>(std::countl_zero(static_cast<uint8_t>(r + 1)));
    return t;
}();
constexpr std::array<uint8_t, 256> NormRange = [] {
    std::array<uint8_t, 256> t{};
    for (int r = 0; r < 255; ++r)
        t[static_cast<size_t>(r)] =
            static_cast<uint8_t>(((r + 1) << std::countl_zero(static_cast<uint8_t>(r + 1))) - 1);
    return t;
}();

#if defined(__GNUC__) || defined(__clang__)
#define WEBP_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define WEBP_ALWAYS_INLINE inline
#endif

// Eight bytes as a big-endian number.
inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
        v = __builtin_bswap64(v);
#else
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = (r << 8) | p[i];
        v = r;
#endif
    }
    return v;
}

// The boolean entropy decoder. The window holds the next bits of the arithmetic-coded
// value, its top byte compared with the split; `FCount` is how many bits beyond that top
// byte are valid. Past the end it shifts in zeros and records that it did.
//
// Everything is inline and the state is plain values, so that a hot loop can work on a
// local copy that the compiler keeps in registers (see ReadCoefficients).
class TBoolReader {
  public:
    TBoolReader() = default;
    TBoolReader(const uint8_t* data, size_t size) : FData(data), FEnd(data + size) { Fill(); }

    WEBP_ALWAYS_INLINE int Read(int prob) {
        // The split minus one; the value is compared by its top byte.
        const uint32_t split = (FRangeM1 * static_cast<uint32_t>(prob)) >> 8;
        CheckWindow();
        int bit;
        if (static_cast<uint32_t>(FValue >> 56) > split) {
            FRangeM1 -= split + 1;
            FValue -= static_cast<uint64_t>(split + 1) << 56;
            bit = 1;
        } else {
            FRangeM1 = split;
            bit = 0;
        }
        Normalise();
        return bit;
    }
    // An even chance, as signs are coded: the split is half the range. Returns v or -v.
    WEBP_ALWAYS_INLINE int ApplySign(int v) {
        const uint32_t split = FRangeM1 >> 1;
        CheckWindow();
        const bool negative = static_cast<uint32_t>(FValue >> 56) > split;
        const uint64_t taken = negative ? static_cast<uint64_t>(split + 1) << 56 : 0;
        FValue -= taken;
        FRangeM1 = negative ? FRangeM1 - split - 1 : split;
        Normalise();
        return negative ? -v : v;
    }
    uint32_t Literal(int bits) {
        uint32_t v = 0;
        while (bits-- > 0)
            v = (v << 1) | static_cast<uint32_t>(Read(128));
        return v;
    }
    int Signed(int bits) { // magnitude then sign
        const int v = static_cast<int>(Literal(bits));
        return Read(128) ? -v : v;
    }
    int OptionalSigned(int bits) { return Read(128) ? Signed(bits) : 0; }
    int Tree(const int8_t* tree, const uint8_t* probs) {
        int i = 0;
        while ((i = tree[i + Read(probs[i >> 1])]) > 0) {
        }
        return -i;
    }
    bool Overrun() const { return FOverrun; }

  private:
    // One comparison covers both rare cases: the window needs bytes, or it holds padding
    // and this read may compare bits past the data.
    WEBP_ALWAYS_INLINE void CheckWindow() {
        if (FCount < FPadBits) [[unlikely]] {
            if (FCount < 0)
                Fill();
            if (FCount < FPadBits)
                FOverrun = true;
        }
    }
    WEBP_ALWAYS_INLINE void Normalise() {
        const int shift = NormShift[FRangeM1];
        FRangeM1 = NormRange[FRangeM1];
        FValue <<= shift;
        FCount -= shift;
    }
    WEBP_ALWAYS_INLINE void Fill() {
        int shift = 48 - FCount; // where the next byte goes below the valid bits
        if (FEnd - FData >= 8) { // the common case: as many whole bytes as fit, at once
            const int n = shift / 8 + 1;
            FValue |= (LoadBe64(FData) >> (64 - 8 * n)) << (shift % 8);
            FData += n;
            FCount += 8 * n;
            return;
        }
        while (shift >= 0) {
            uint64_t byte = 0;
            if (FData < FEnd)
                byte = *FData++;
            else
                FPadBits += 8;
            FValue |= byte << shift;
            FCount += 8;
            shift -= 8;
        }
    }

    const uint8_t* FData = nullptr;
    const uint8_t* FEnd = nullptr;
    uint64_t FValue = 0;
    int FCount = -8;
    uint32_t FRangeM1 = 254;
    int FPadBits = 0; // bits of the zero bytes loaded after the end that are in the window
    bool FOverrun = false;
};

struct TFilterParams {
    int limit = 0;        // edge limit of inner edges; 0: no filtering
    int interior = 0;     // interior limit
    int hevThreshold = 0; // high edge variance threshold
    bool inner = false;   // filter the edges inside the macroblock
};

struct TQuant {
    int y1[2], y2[2], uv[2]; // DC, AC steps
};

// What the bit streams say about one macroblock.
struct TMacroblock {
    int yMode = DcPred, uvMode = DcPred;
    uint8_t subModes[16] = {};
    int segment = 0;
    bool skip = false;
    int16_t coeffs[25 * 16] = {}; // 16 Y, 4 U, 4 V blocks, dequantised, in raster order
    uint32_t nonZero = 0;         // bit per block (0..23) with anything to transform
    uint32_t dcOnly = 0;          // bit per block whose only coefficient is DC
};

class TVp8Decoder {
  public:
    TVp8Decoder(const uint8_t* data, size_t size);

    uint32_t Width() const { return FWidth; }
    uint32_t Height() const { return FHeight; }
    // Decodes the frame into its planes and loop-filters them.
    void Decode();
    // Writes opaque RGBA into rgba (width*height*4).
    void ToRgb(uint8_t* rgba) const;

  private:
    void ReadHeader(const uint8_t* data, size_t size);
    void ReadModes(TMacroblock& mb, int mbx);
    void ReadResiduals(TMacroblock& mb, TBoolReader& tokens, int mbx);
    WEBP_ALWAYS_INLINE int ReadCoefficients(TBoolReader& br, int type, int ctx, const int* dq,
                                            int first, int16_t* out);
    void Reconstruct(const TMacroblock& mb, int mbx, int mby);
    void Filter();

    uint32_t FWidth = 0, FHeight = 0;
    int FMbWidth = 0, FMbHeight = 0;
    TBoolReader FHeader;
    std::vector<TBoolReader> FPartitions;

    bool FSegmentation = false, FUpdateMap = false, FAbsoluteSegments = false;
    int FSegmentQuant[4] = {}, FSegmentFilter[4] = {};
    uint8_t FSegmentProbs[3] = {255, 255, 255};
    bool FSimpleFilter = false;
    int FFilterLevel = 0, FSharpness = 0;
    bool FFilterDeltas = false;
    int FRefDelta[4] = {}, FModeDelta[4] = {};
    TQuant FQuant[4];
    uint8_t FProbs[4 * 8 * 3 * 11];
    const uint8_t* FBandProbs[4][17]; // by block type and position: the probabilities of its band
    bool FUseSkip = false;
    int FSkipProb = 0;

    // Subblock modes along the row above (4 per macroblock) and to the left.
    std::vector<uint8_t> FModesAbove;
    uint8_t FModesLeft[4] = {};
    // Non-zero flags of the neighbouring blocks: bits 0-3 Y, 4-5 U, 6-7 V, 8 Y2.
    std::vector<uint32_t> FNzAbove;
    uint32_t FNzLeft = 0;

    // Frame planes, unfiltered until Filter(); sized in whole macroblocks.
    std::vector<uint8_t> FY, FU, FV;
    int FYStride = 0, FUvStride = 0;
    std::vector<TFilterParams> FFilters; // per macroblock
    TFilterParams FSegmentFilters[4][2]; // by segment and by "has subblock modes"
};

void Fail() {
    throw TWebpError(BadLossy);
}

TVp8Decoder::TVp8Decoder(const uint8_t* data, size_t size) {
    if (size < 10)
        throw TWebpUnexpectedEnd();
    const uint32_t tag = Le24(data);
    const bool keyFrame = !(tag & 1);
    const int version = static_cast<int>((tag >> 1) & 7);
    const bool show = (tag >> 4) & 1;
    const uint32_t firstSize = tag >> 5;
    if (!keyFrame)
        throw TWebpUnsupported("it holds a video frame that depends on another");
    if (version > 3 || !show || data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A)
        Fail();
    FWidth = Le16(data + 6) & 0x3FFF;
    FHeight = Le16(data + 8) & 0x3FFF;
    if (FWidth == 0 || FHeight == 0)
        Fail();
    CheckSize(FWidth, FHeight);
    data += 10;
    size -= 10;
    if (firstSize > size)
        throw TWebpUnexpectedEnd();
    FHeader = TBoolReader(data, firstSize);
    ReadHeader(data + firstSize, size - firstSize);
}

void TVp8Decoder::ReadHeader(const uint8_t* rest, size_t restSize) {
    TBoolReader& br = FHeader;
    br.Literal(2); // colour space and clamping: every decoder clamps
    FSegmentation = br.Read(128);
    if (FSegmentation) {
        FUpdateMap = br.Read(128);
        if (br.Read(128)) { // segment data
            FAbsoluteSegments = br.Read(128);
            for (int& q : FSegmentQuant)
                q = br.OptionalSigned(7);
            for (int& f : FSegmentFilter)
                f = br.OptionalSigned(6);
        }
        if (FUpdateMap)
            for (uint8_t& p : FSegmentProbs)
                p = br.Read(128) ? static_cast<uint8_t>(br.Literal(8)) : 255;
    }
    FSimpleFilter = br.Read(128);
    FFilterLevel = static_cast<int>(br.Literal(6));
    FSharpness = static_cast<int>(br.Literal(3));
    FFilterDeltas = br.Read(128);
    if (FFilterDeltas && br.Read(128)) {
        for (int& d : FRefDelta)
            if (br.Read(128))
                d = br.Signed(6);
        for (int& d : FModeDelta)
            if (br.Read(128))
                d = br.Signed(6);
    }
    const int partitions = 1 << br.Literal(2);

    // Token partitions: sizes of all but the last, three bytes each, then the data.
    if (restSize < 3 * static_cast<size_t>(partitions - 1))
        throw TWebpUnexpectedEnd();
    const uint8_t* p = rest + 3 * (partitions - 1);
    const uint8_t* end = rest + restSize;
    for (int i = 0; i < partitions; ++i) {
        size_t partSize = static_cast<size_t>(end - p);
        if (i < partitions - 1) {
            const size_t stated = Le24(rest + 3 * i);
            if (stated > partSize)
                throw TWebpUnexpectedEnd();
            partSize = stated;
        }
        FPartitions.emplace_back(p, partSize);
        p += partSize;
    }

    const int baseQ = static_cast<int>(br.Literal(7));
    const int dqY1Dc = br.OptionalSigned(4), dqY2Dc = br.OptionalSigned(4),
              dqY2Ac = br.OptionalSigned(4), dqUvDc = br.OptionalSigned(4),
              dqUvAc = br.OptionalSigned(4);
    auto index = [](int q, int most) { return q < 0 ? 0 : q > most ? most : q; };
    for (int s = 0; s < 4; ++s) {
        int q = baseQ;
        if (FSegmentation)
            q = FAbsoluteSegments ? FSegmentQuant[s] : FSegmentQuant[s] + baseQ;
        TQuant& m = FQuant[s];
        m.y1[0] = DcQuant[index(q + dqY1Dc, 127)];
        m.y1[1] = AcQuant[index(q, 127)];
        m.y2[0] = DcQuant[index(q + dqY2Dc, 127)] * 2;
        m.y2[1] = std::max(8, AcQuant[index(q + dqY2Ac, 127)] * 155 / 100);
        m.uv[0] = DcQuant[index(q + dqUvDc, 117)];
        m.uv[1] = AcQuant[index(q + dqUvAc, 127)];
    }
    br.Read(128); // refresh entropy probabilities: one frame, nothing to keep
    std::memcpy(FProbs, DefaultCoeffProbs, sizeof FProbs);
    for (size_t i = 0; i < sizeof FProbs; ++i)
        if (br.Read(CoeffUpdateProbs[i]))
            FProbs[i] = static_cast<uint8_t>(br.Literal(8));
    for (int type = 0; type < 4; ++type)
        for (int n = 0; n < 17; ++n)
            FBandProbs[type][n] = FProbs + (type * 8 + Bands[n]) * 3 * 11;
    FUseSkip = br.Read(128);
    if (FUseSkip)
        FSkipProb = static_cast<int>(br.Literal(8));
    if (br.Overrun())
        throw TWebpUnexpectedEnd();

    // Loop filter strengths by segment and by whether the block has subblock modes.
    for (int s = 0; s < 4; ++s) {
        int base = FFilterLevel;
        if (FSegmentation)
            base = FAbsoluteSegments ? FSegmentFilter[s] : FSegmentFilter[s] + FFilterLevel;
        for (int sub = 0; sub < 2; ++sub) {
            TFilterParams& f = FSegmentFilters[s][sub];
            int level = base;
            if (FFilterDeltas) {
                level += FRefDelta[0]; // intra frame
                if (sub)
                    level += FModeDelta[0];
            }
            level = std::clamp(level, 0, 63);
            f.inner = sub;
            if (FFilterLevel == 0 || level == 0) {
                f.limit = 0;
                continue;
            }
            int interior = level;
            if (FSharpness > 0) {
                interior >>= FSharpness > 4 ? 2 : 1;
                interior = std::min(interior, 9 - FSharpness);
            }
            f.interior = std::max(interior, 1);
            f.limit = 2 * level + f.interior;
            f.hevThreshold = level >= 40 ? 2 : level >= 15 ? 1 : 0;
        }
    }
}

void TVp8Decoder::ReadModes(TMacroblock& mb, int mbx) {
    TBoolReader& br = FHeader;
    mb.segment = FUpdateMap ? br.Tree(SegmentTree, FSegmentProbs) : 0;
    mb.skip = FUseSkip ? br.Read(FSkipProb) : false;
    uint8_t* above = &FModesAbove[static_cast<size_t>(mbx) * 4];
    mb.yMode = br.Tree(YModeTree, YModeProbs);
    if (mb.yMode == BPred) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int a = above[x], l = FModesLeft[y];
                const int mode = br.Tree(SubblockTree, &SubblockModeProbs[(a * 10 + l) * 9]);
                mb.subModes[y * 4 + x] = static_cast<uint8_t>(mode);
                above[x] = FModesLeft[y] = static_cast<uint8_t>(mode);
            }
        }
    } else {
        std::memset(above, mb.yMode, 4);
        std::memset(FModesLeft, mb.yMode, 4);
    }
    mb.uvMode = br.Tree(UvModeTree, UvModeProbs);
}

// Reads the tokens of one block into out (dequantised, raster order). Returns the position
// after the last token that was not an end of block: `first` when the block is empty.
int TVp8Decoder::ReadCoefficients(TBoolReader& br, int type, int ctx, const int* dq, int first,
                                  int16_t* out) {
    const uint8_t* const* bands = FBandProbs[type];
    auto at = [bands](int n, int c) { return bands[n] + c * 11; };
    int n = first;
    const uint8_t* p = at(n, ctx);
    while (n < 16) {
        if (!br.Read(p[0]))
            break;               // end of block
        while (!br.Read(p[1])) { // a zero; no end of block may follow it
            if (++n == 16)
                return 16;
            p = at(n, 0);
        }
        int v;
        if (!br.Read(p[2])) {
            v = 1;
        } else if (!br.Read(p[3])) {
            v = !br.Read(p[4]) ? 2 : 3 + br.Read(p[5]);
        } else if (!br.Read(p[6])) {
            if (!br.Read(p[7]))
                v = 5 + br.Read(159);
            else
                v = 7 + 2 * br.Read(165) + br.Read(145);
        } else {
            const int high = br.Read(p[8]);
            const int cat = 2 * high + br.Read(p[9 + high]);
            v = 0;
            for (const uint8_t* c = LargeCats[cat]; *c; ++c)
                v = 2 * v + br.Read(*c);
            v += LargeCatBase[cat];
        }
        out[Zigzag[n]] = static_cast<int16_t>(br.ApplySign(v) * dq[n > 0]);
        ++n;
        p = at(n, v == 1 ? 1 : 2);
    }
    return n;
}

void InverseWht(const int16_t* in, int16_t* dcOut) {
    int tmp[16];
    for (int i = 0; i < 4; ++i) {
        const int a = in[i] + in[12 + i], b = in[4 + i] + in[8 + i];
        const int c = in[4 + i] - in[8 + i], d = in[i] - in[12 + i];
        tmp[i] = a + b;
        tmp[8 + i] = a - b;
        tmp[4 + i] = d + c;
        tmp[12 + i] = d - c;
    }
    for (int i = 0; i < 4; ++i) {
        const int* r = tmp + 4 * i;
        const int a = r[0] + r[3], b = r[1] + r[2], c = r[1] - r[2], d = r[0] - r[3];
        dcOut[(4 * i + 0) * 16] = static_cast<int16_t>((a + b + 3) >> 3);
        dcOut[(4 * i + 1) * 16] = static_cast<int16_t>((d + c + 3) >> 3);
        dcOut[(4 * i + 2) * 16] = static_cast<int16_t>((a - b + 3) >> 3);
        dcOut[(4 * i + 3) * 16] = static_cast<int16_t>((d - c + 3) >> 3);
    }
}

void TVp8Decoder::ReadResiduals(TMacroblock& mb, TBoolReader& tokens, int mbx) {
    // A local copy of the reader lives in registers through the whole macroblock.
    TBoolReader br = tokens;
    const TQuant& q = FQuant[mb.segment];
    uint32_t& above = FNzAbove[static_cast<size_t>(mbx)];
    uint32_t& left = FNzLeft;
    std::memset(mb.coeffs, 0, sizeof mb.coeffs);
    mb.nonZero = mb.dcOnly = 0;
    int first = 0, yType = 3;
    if (mb.yMode != BPred) {
        int16_t dc[16] = {};
        const int ctx = static_cast<int>(((above >> 8) & 1) + ((left >> 8) & 1));
        const int n = ReadCoefficients(br, 1, ctx, q.y2, 0, dc);
        const uint32_t flag = n > 0 ? 1u : 0u;
        above = (above & ~0x100u) | (flag << 8);
        left = (left & ~0x100u) | (flag << 8);
        InverseWht(dc, mb.coeffs);
        first = 1;
        yType = 0;
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int b = y * 4 + x;
            const int ctx = static_cast<int>(((above >> x) & 1) + ((left >> y) & 1));
            int16_t* out = mb.coeffs + b * 16;
            const int n = ReadCoefficients(br, yType, ctx, q.y1, first, out);
            const uint32_t flag = n > first ? 1u : 0u;
            above = (above & ~(1u << x)) | (flag << x);
            left = (left & ~(1u << y)) | (flag << y);
            if (n > 1 || out[0] != 0)
                mb.nonZero |= 1u << b;
            if (n <= 1)
                mb.dcOnly |= 1u << b;
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        const int shift = 4 + 2 * plane;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                const int b = 16 + plane * 4 + y * 2 + x;
                const int ctx =
                    static_cast<int>(((above >> (shift + x)) & 1) + ((left >> (shift + y)) & 1));
                const int n = ReadCoefficients(br, 2, ctx, q.uv, 0, mb.coeffs + b * 16);
                const uint32_t flag = n > 0 ? 1u : 0u;
                above = (above & ~(1u << (shift + x))) | (flag << (shift + x));
                left = (left & ~(1u << (shift + y))) | (flag << (shift + y));
                if (n > 0)
                    mb.nonZero |= 1u << b;
                if (n <= 1)
                    mb.dcOnly |= 1u << b;
            }
        }
    }
    tokens = br;
}

#if defined(__SSE2__) || defined(_M_X64)
using TVec = __m128i;

// Four pixels of a row as 16-bit values, and back with clamping.
inline TVec LoadPixels4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
inline void StorePixels4(uint8_t* p, TVec v) {
    const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    std::memcpy(p, &packed, 4);
}
// The transform's two multipliers, x * 20091 / 65536 + x and x * 35468 / 65536, on 16-bit
// lanes (35468 does not fit: it is taken as 35468 - 65536, and x added back).
inline TVec IdctMul1(TVec x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(20091)));
}
inline TVec IdctMul2(TVec x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(35468 - 65536)));
}
// Four vectors of four 16-bit values (in their low halves) transposed.
inline void Transpose4x4(TVec& r0, TVec& r1, TVec& r2, TVec& r3) {
    const TVec t01 = _mm_unpacklo_epi16(r0, r1), t23 = _mm_unpacklo_epi16(r2, r3);
    const TVec lo = _mm_unpacklo_epi32(t01, t23), hi = _mm_unpackhi_epi32(t01, t23);
    r0 = lo;
    r1 = _mm_unpackhi_epi64(lo, lo);
    r2 = hi;
    r3 = _mm_unpackhi_epi64(hi, hi);
}

// Adds the inverse DCT of in (raster order) to the 4x4 block at dst. On 16-bit lanes as
// libwebp's x86 code works: the coefficients of a real image keep every step in range.
void AddInverseDct(const int16_t* in, uint8_t* dst, int stride) {
    auto row = [in](int r) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * r));
    };
    const TVec r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // Columns, four at once.
    const TVec a = _mm_add_epi16(r0, r2), b = _mm_sub_epi16(r0, r2);
    const TVec c = _mm_sub_epi16(IdctMul2(r1), IdctMul1(r3));
    const TVec d = _mm_add_epi16(IdctMul1(r1), IdctMul2(r3));
    TVec x0 = _mm_add_epi16(a, d), x1 = _mm_add_epi16(b, c), x2 = _mm_sub_epi16(b, c),
         x3 = _mm_sub_epi16(a, d);
    // Rows, four at once after a transpose.
    Transpose4x4(x0, x1, x2, x3);
    const TVec dc = _mm_add_epi16(x0, _mm_set1_epi16(4));
    const TVec e = _mm_add_epi16(dc, x2), f = _mm_sub_epi16(dc, x2);
    const TVec g = _mm_sub_epi16(IdctMul2(x1), IdctMul1(x3));
    const TVec h = _mm_add_epi16(IdctMul1(x1), IdctMul2(x3));
    TVec o0 = _mm_srai_epi16(_mm_add_epi16(e, h), 3), o1 = _mm_srai_epi16(_mm_add_epi16(f, g), 3),
         o2 = _mm_srai_epi16(_mm_sub_epi16(f, g), 3), o3 = _mm_srai_epi16(_mm_sub_epi16(e, h), 3);
    Transpose4x4(o0, o1, o2, o3);
    StorePixels4(dst, _mm_add_epi16(LoadPixels4(dst), o0));
    StorePixels4(dst + stride, _mm_add_epi16(LoadPixels4(dst + stride), o1));
    StorePixels4(dst + 2 * stride, _mm_add_epi16(LoadPixels4(dst + 2 * stride), o2));
    StorePixels4(dst + 3 * stride, _mm_add_epi16(LoadPixels4(dst + 3 * stride), o3));
}
#else
// Adds the inverse DCT of in (raster order) to the 4x4 block at dst.
void AddInverseDct(const int16_t* in, uint8_t* dst, int stride) {
    // 64-bit products: damaged data can make the coefficients as large as 16 bits allow.
    auto mul1 = [](int a) { return static_cast<int>((int64_t{a} * 20091) >> 16) + a; };
    auto mul2 = [](int a) { return static_cast<int>((int64_t{a} * 35468) >> 16); };
    int tmp[16];
    for (int i = 0; i < 4; ++i) { // columns
        const int a = in[i] + in[8 + i], b = in[i] - in[8 + i];
        const int c = mul2(in[4 + i]) - mul1(in[12 + i]);
        const int d = mul1(in[4 + i]) + mul2(in[12 + i]);
        tmp[i] = a + d;
        tmp[4 + i] = b + c;
        tmp[8 + i] = b - c;
        tmp[12 + i] = a - d;
    }
    for (int i = 0; i < 4; ++i) { // rows
        const int* r = tmp + 4 * i;
        const int dc = r[0] + 4;
        const int a = dc + r[2], b = dc - r[2];
        const int c = mul2(r[1]) - mul1(r[3]);
        const int d = mul1(r[1]) + mul2(r[3]);
        uint8_t* o = dst + i * stride;
        o[0] = Clip8(o[0] + ((a + d) >> 3));
        o[1] = Clip8(o[1] + ((b + c) >> 3));
        o[2] = Clip8(o[2] + ((b - c) >> 3));
        o[3] = Clip8(o[3] + ((a - d) >> 3));
    }
}

#endif

// The same when only the DC coefficient is there: one value added to all 16 pixels.
void AddDc(int dc, uint8_t* dst, int stride) {
    const int add = (dc + 4) >> 3;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            dst[r * stride + c] = Clip8(dst[r * stride + c] + add);
}

// Adds the residue of block b of the macroblock.
void AddResidue(const TMacroblock& mb, int b, uint8_t* dst, int stride) {
    if (!(mb.nonZero & (1u << b)))
        return;
    if (mb.dcOnly & (1u << b))
        AddDc(mb.coeffs[b * 16], dst, stride);
    else
        AddInverseDct(mb.coeffs + b * 16, dst, stride);
}

uint8_t Avg2(int a, int b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}
uint8_t Avg3(int a, int b, int c) {
    return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2);
}

// Predicts a 4x4 subblock at dst, whose row above (dst - stride, 8 pixels with the four
// to the right) and column to the left are in place.
void PredictSubblock(int mode, uint8_t* dst, int stride) {
    const uint8_t* a = dst - stride; // a[-1] is the corner
    int l[4];
    for (int i = 0; i < 4; ++i)
        l[i] = dst[i * stride - 1];
    const int p = a[-1];
    uint8_t b[4][4];
    // The edge from bottom-left to top-right: L3 L2 L1 L0 P A0 A1 A2 A3.
    const int e[9] = {l[3], l[2], l[1], l[0], p, a[0], a[1], a[2], a[3]};
    switch (mode) {
    case BDc: {
        int v = 4;
        for (int i = 0; i < 4; ++i)
            v += a[i] + l[i];
        std::memset(b, v >> 3, sizeof b);
        break;
    }
    case BTm:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                b[r][c] = Clip8(l[r] + a[c] - p);
        break;
    case BVe:
        for (int c = 0; c < 4; ++c)
            b[0][c] = b[1][c] = b[2][c] = b[3][c] = Avg3(a[c - 1], a[c], a[c + 1]);
        break;
    case BHe: {
        const uint8_t v[4] = {Avg3(p, l[0], l[1]), Avg3(l[0], l[1], l[2]), Avg3(l[1], l[2], l[3]),
                              Avg3(l[2], l[3], l[3])};
        for (int r = 0; r < 4; ++r)
            std::memset(b[r], v[r], 4);
        break;
    }
    case BLd:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int i = r + c;
                b[r][c] = i < 6 ? Avg3(a[i], a[i + 1], a[i + 2]) : Avg3(a[6], a[7], a[7]);
            }
        break;
    case BRd:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int i = 4 - r + c; // centre on the edge
                b[r][c] = Avg3(e[i - 1], e[i], e[i + 1]);
            }
        break;
    case BVr:
        b[3][0] = Avg3(e[1], e[2], e[3]);
        b[2][0] = Avg3(e[2], e[3], e[4]);
        b[3][1] = b[1][0] = Avg3(e[3], e[4], e[5]);
        b[2][1] = b[0][0] = Avg2(e[4], e[5]);
        b[3][2] = b[1][1] = Avg3(e[4], e[5], e[6]);
        b[2][2] = b[0][1] = Avg2(e[5], e[6]);
        b[3][3] = b[1][2] = Avg3(e[5], e[6], e[7]);
        b[2][3] = b[0][2] = Avg2(e[6], e[7]);
        b[1][3] = Avg3(e[6], e[7], e[8]);
        b[0][3] = Avg2(e[7], e[8]);
        break;
    case BVl:
        b[0][0] = Avg2(a[0], a[1]);
        b[1][0] = Avg3(a[0], a[1], a[2]);
        b[2][0] = b[0][1] = Avg2(a[1], a[2]);
        b[1][1] = b[3][0] = Avg3(a[1], a[2], a[3]);
        b[2][1] = b[0][2] = Avg2(a[2], a[3]);
        b[3][1] = b[1][2] = Avg3(a[2], a[3], a[4]);
        b[2][2] = b[0][3] = Avg2(a[3], a[4]);
        b[3][2] = b[1][3] = Avg3(a[3], a[4], a[5]);
        b[2][3] = Avg3(a[4], a[5], a[6]);
        b[3][3] = Avg3(a[5], a[6], a[7]);
        break;
    case BHd:
        b[3][0] = Avg2(e[0], e[1]);
        b[3][1] = Avg3(e[0], e[1], e[2]);
        b[2][0] = b[3][2] = Avg2(e[1], e[2]);
        b[2][1] = b[3][3] = Avg3(e[1], e[2], e[3]);
        b[2][2] = b[1][0] = Avg2(e[2], e[3]);
        b[2][3] = b[1][1] = Avg3(e[2], e[3], e[4]);
        b[1][2] = b[0][0] = Avg2(e[3], e[4]);
        b[1][3] = b[0][1] = Avg3(e[3], e[4], e[5]);
        b[0][2] = Avg3(e[4], e[5], e[6]);
        b[0][3] = Avg3(e[5], e[6], e[7]);
        break;
    default: // BHu
        b[0][0] = Avg2(l[0], l[1]);
        b[0][1] = Avg3(l[0], l[1], l[2]);
        b[0][2] = b[1][0] = Avg2(l[1], l[2]);
        b[0][3] = b[1][1] = Avg3(l[1], l[2], l[3]);
        b[1][2] = b[2][0] = Avg2(l[2], l[3]);
        b[1][3] = b[2][1] = Avg3(l[2], l[3], l[3]);
        b[2][2] = b[2][3] = b[3][0] = b[3][1] = b[3][2] = b[3][3] = static_cast<uint8_t>(l[3]);
        break;
    }
    for (int r = 0; r < 4; ++r)
        std::memcpy(dst + r * stride, b[r], 4);
}

// Predicts a size x size block from the row above and the column to the left (both in
// place around dst, holding 127/129 outside the frame). DC uses only what is inside.
// The size is a template argument so that the row copies and fills are inlined.
template <int Size>
void PredictBlock(int mode, uint8_t* dst, int stride, bool hasAbove, bool hasLeft) {
    constexpr int size = Size;
    const uint8_t* a = dst - stride;
    switch (mode) {
    case DcPred: {
        int sum = 0, shift = size == 16 ? 3 : 2;
        if (hasAbove)
            for (int i = 0; i < size; ++i)
                sum += a[i];
        if (hasLeft)
            for (int i = 0; i < size; ++i)
                sum += dst[i * stride - 1];
        shift += hasAbove + hasLeft;
        const int v = hasAbove || hasLeft ? (sum + (1 << (shift - 1))) >> shift : 128;
        for (int r = 0; r < size; ++r)
            std::memset(dst + r * stride, v, static_cast<size_t>(size));
        break;
    }
    case VPred:
        for (int r = 0; r < size; ++r)
            std::memcpy(dst + r * stride, a, static_cast<size_t>(size));
        break;
    case HPred:
        for (int r = 0; r < size; ++r)
            std::memset(dst + r * stride, dst[r * stride - 1], static_cast<size_t>(size));
        break;
    default: // TmPred
#if defined(__SSE2__) || defined(_M_X64)
    {
        // The row above as 16-bit values, plus each row's left pixel less the corner.
        const TVec zero = _mm_setzero_si128();
        const TVec above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const TVec lo = _mm_unpacklo_epi8(above, zero), hi = _mm_unpackhi_epi8(above, zero);
        for (int r = 0; r < size; ++r) {
            const TVec l = _mm_set1_epi16(static_cast<int16_t>(dst[r * stride - 1] - a[-1]));
            const TVec row = _mm_packus_epi16(_mm_add_epi16(lo, l), _mm_add_epi16(hi, l));
            if constexpr (size == 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * stride), row);
            else
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), row);
        }
    }
#else
        for (int r = 0; r < size; ++r) {
            const int l = dst[r * stride - 1] - a[-1];
            for (int c = 0; c < size; ++c)
                dst[r * stride + c] = Clip8(l + a[c]);
        }
#endif
    break;
    }
}

void TVp8Decoder::Reconstruct(const TMacroblock& mb, int mbx, int mby) {
    // Work area: a border row above and a border column to the left of the macroblock, the
    // row above running on four pixels past it; chroma U and V side by side below.
    constexpr int S = 32;
    uint8_t work[S * (17 + 9)];
    uint8_t* y = work + S + 1;
    uint8_t* u = work + S * 18 + 1;
    uint8_t* v = u + 16;

    const uint8_t* fy =
        &FY[static_cast<size_t>(mby) * 16 * FYStride + static_cast<size_t>(mbx) * 16];
    const size_t uvOffset = static_cast<size_t>(mby) * 8 * FUvStride + static_cast<size_t>(mbx) * 8;
    const uint8_t* fu = &FU[uvOffset];
    const uint8_t* fv = &FV[uvOffset];
    // Row above (with the corner and four to the right).
    if (mby == 0) {
        std::memset(y - S - 1, 127, 21);
        std::memset(u - S - 1, 127, 9);
        std::memset(v - S - 1, 127, 9);
    } else {
        std::memcpy(y - S - 1, fy - FYStride - 1, 17);
        if (mbx + 1 < FMbWidth)
            std::memcpy(y - S + 16, fy - FYStride + 16, 4);
        else
            std::memset(y - S + 16, fy[-FYStride + 15], 4);
        std::memcpy(u - S - 1, fu - FUvStride - 1, 9);
        std::memcpy(v - S - 1, fv - FUvStride - 1, 9);
        if (mbx == 0)
            y[-S - 1] = u[-S - 1] = v[-S - 1] = 129;
    }
    // Column to the left.
    for (int r = 0; r < 16; ++r)
        y[r * S - 1] = mbx == 0 ? 129 : fy[r * FYStride - 1];
    for (int r = 0; r < 8; ++r) {
        u[r * S - 1] = mbx == 0 ? 129 : fu[r * FUvStride - 1];
        v[r * S - 1] = mbx == 0 ? 129 : fv[r * FUvStride - 1];
    }

    if (mb.yMode == BPred) {
        // Subblocks on the right edge take the pixels right of the macroblock's top row.
        for (int r = 4; r < 16; r += 4)
            std::memcpy(y + (r - 1) * S + 16, y - S + 16, 4);
        for (int b = 0; b < 16; ++b) {
            uint8_t* dst = y + (b >> 2) * 4 * S + (b & 3) * 4;
            PredictSubblock(mb.subModes[b], dst, S);
            AddResidue(mb, b, dst, S);
        }
    } else {
        PredictBlock<16>(mb.yMode, y, S, mby > 0, mbx > 0);
        for (int b = 0; b < 16; ++b)
            AddResidue(mb, b, y + (b >> 2) * 4 * S + (b & 3) * 4, S);
    }
    PredictBlock<8>(mb.uvMode, u, S, mby > 0, mbx > 0);
    PredictBlock<8>(mb.uvMode, v, S, mby > 0, mbx > 0);
    for (int b = 0; b < 4; ++b) {
        const int offset = (b >> 1) * 4 * S + (b & 1) * 4;
        AddResidue(mb, 16 + b, u + offset, S);
        AddResidue(mb, 20 + b, v + offset, S);
    }

    uint8_t* oy = &FY[static_cast<size_t>(mby) * 16 * FYStride + static_cast<size_t>(mbx) * 16];
    for (int r = 0; r < 16; ++r)
        std::memcpy(oy + r * FYStride, y + r * S, 16);
    uint8_t* ou = &FU[uvOffset];
    uint8_t* ov = &FV[uvOffset];
    for (int r = 0; r < 8; ++r) {
        std::memcpy(ou + r * FUvStride, u + r * S, 8);
        std::memcpy(ov + r * FUvStride, v + r * S, 8);
    }
}

enum class TEdge { Simple, Macroblock, Subblock };

#if defined(__SSE2__) || defined(_M_X64)
// The loop filters with SSE2 (every x86-64): eight lanes at once, each lane the 8 pixels
// that straddle an edge (p3 p2 p1 p0 | q0 q1 q2 q3) as 16-bit values, one vector per
// position. A vertical edge has its lanes in rows, so they are transposed in and out.
struct TEdgeVecs {
    TVec x[8]; // p3 p2 p1 p0 q0 q1 q2 q3
};

inline TVec Abs16(TVec v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
inline TVec SignedClamp(TVec v) { // to the range of a signed byte
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}
inline TVec Choose(TVec mask, TVec a, TVec b) { // mask is all ones or all zeros
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline TVec Times3(TVec v) {
    return _mm_add_epi16(_mm_add_epi16(v, v), v);
}
// All ones where the step across the edge is within the edge limit.
inline TVec EdgeMask(const TEdgeVecs& e, int limit) {
    const TVec step = _mm_add_epi16(_mm_slli_epi16(Abs16(_mm_sub_epi16(e.x[3], e.x[4])), 1),
                                    _mm_srai_epi16(Abs16(_mm_sub_epi16(e.x[2], e.x[5])), 1));
    return _mm_xor_si128(_mm_cmpgt_epi16(step, _mm_set1_epi16(static_cast<int16_t>(limit))),
                         _mm_set1_epi16(-1));
}
// ...and, for the normal filter, no step on either side beyond the interior limit.
inline TVec NormalMask(const TEdgeVecs& e, const TFilterParams& f, int limit) {
    const TVec m = _mm_max_epi16(
        _mm_max_epi16(_mm_max_epi16(Abs16(_mm_sub_epi16(e.x[0], e.x[1])),
                                    Abs16(_mm_sub_epi16(e.x[1], e.x[2]))),
                      _mm_max_epi16(Abs16(_mm_sub_epi16(e.x[2], e.x[3])),
                                    Abs16(_mm_sub_epi16(e.x[5], e.x[4])))),
        _mm_max_epi16(Abs16(_mm_sub_epi16(e.x[7], e.x[6])), Abs16(_mm_sub_epi16(e.x[6], e.x[5]))));
    const TVec inside = _mm_cmpgt_epi16(m, _mm_set1_epi16(static_cast<int16_t>(f.interior)));
    return _mm_andnot_si128(inside, EdgeMask(e, limit));
}
// High edge variance: a large step next to the edge on either side.
inline TVec HighVariance(const TEdgeVecs& e, const TFilterParams& f) {
    const TVec m =
        _mm_max_epi16(Abs16(_mm_sub_epi16(e.x[2], e.x[3])), Abs16(_mm_sub_epi16(e.x[5], e.x[4])));
    return _mm_cmpgt_epi16(m, _mm_set1_epi16(static_cast<int16_t>(f.hevThreshold)));
}

// Results may leave 0..255 here: the packing on the way out clamps them.
template <TEdge Kind>
WEBP_ALWAYS_INLINE void FilterVecs(TEdgeVecs& e, const TFilterParams& f, int limit) {
    const TVec p2 = e.x[1], p1 = e.x[2], p0 = e.x[3], q0 = e.x[4], q1 = e.x[5], q2 = e.x[6];
    const TVec three = _mm_set1_epi16(3), four = _mm_set1_epi16(4);
    if constexpr (Kind == TEdge::Simple) {
        const TVec on = EdgeMask(e, limit);
        const TVec a = SignedClamp(
            _mm_add_epi16(SignedClamp(_mm_sub_epi16(p1, q1)), Times3(_mm_sub_epi16(q0, p0))));
        const TVec toP0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, three)), 3);
        const TVec toQ0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, four)), 3);
        e.x[3] = _mm_add_epi16(p0, _mm_and_si128(on, toP0));
        e.x[4] = _mm_sub_epi16(q0, _mm_and_si128(on, toQ0));
    } else if constexpr (Kind == TEdge::Macroblock) {
        const TVec on = NormalMask(e, f, limit);
        const TVec high = HighVariance(e, f);
        const TVec w = SignedClamp(
            _mm_add_epi16(SignedClamp(_mm_sub_epi16(p1, q1)), Times3(_mm_sub_epi16(q0, p0))));
        // High variance: only the edge pixels, as the simple filter does.
        const TVec round = _mm_set1_epi16(63);
        const TVec w27 =
            _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(27)), round), 7);
        const TVec w18 =
            _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(18)), round), 7);
        const TVec w9 =
            _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(9)), round), 7);
        const TVec toQ0 = _mm_and_si128(
            on, Choose(high, _mm_srai_epi16(SignedClamp(_mm_add_epi16(w, four)), 3), w27));
        const TVec toP0 = _mm_and_si128(
            on, Choose(high, _mm_srai_epi16(SignedClamp(_mm_add_epi16(w, three)), 3), w27));
        const TVec weak = _mm_andnot_si128(high, on);
        const TVec second = _mm_and_si128(weak, w18), third = _mm_and_si128(weak, w9);
        e.x[1] = _mm_add_epi16(p2, third);
        e.x[2] = _mm_add_epi16(p1, second);
        e.x[3] = _mm_add_epi16(p0, toP0);
        e.x[4] = _mm_sub_epi16(q0, toQ0);
        e.x[5] = _mm_sub_epi16(q1, second);
        e.x[6] = _mm_sub_epi16(q2, third);
    } else {
        const TVec on = NormalMask(e, f, limit);
        const TVec high = HighVariance(e, f);
        const TVec a =
            SignedClamp(_mm_add_epi16(_mm_and_si128(high, SignedClamp(_mm_sub_epi16(p1, q1))),
                                      Times3(_mm_sub_epi16(q0, p0))));
        const TVec toQ0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, four)), 3);
        const TVec toP0 = _mm_srai_epi16(SignedClamp(_mm_add_epi16(a, three)), 3);
        const TVec outer = _mm_and_si128(_mm_andnot_si128(high, on),
                                         _mm_srai_epi16(_mm_add_epi16(toQ0, _mm_set1_epi16(1)), 1));
        e.x[2] = _mm_add_epi16(p1, outer);
        e.x[3] = _mm_add_epi16(p0, _mm_and_si128(on, toP0));
        e.x[4] = _mm_sub_epi16(q0, _mm_and_si128(on, toQ0));
        e.x[5] = _mm_sub_epi16(q1, outer);
    }
}

inline void Transpose8x8(TVec (&r)[8]) {
    const TVec a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const TVec a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const TVec a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const TVec a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const TVec b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const TVec b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const TVec b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const TVec b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}
inline TVec Widen8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}
inline void Narrow8(uint8_t* p, TVec v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// Eight lanes of an edge; `p` is the first pixel after it.
template <TEdge Kind>
void FilterEdge8(uint8_t* p, int stride, bool vertical, const TFilterParams& f, int limit) {
    TEdgeVecs e;
    if (vertical) {
        for (int i = 0; i < 8; ++i)
            e.x[i] = Widen8(p + i * stride - 4);
        Transpose8x8(e.x);
        FilterVecs<Kind>(e, f, limit);
        Transpose8x8(e.x);
        // The outermost pixel on each side never changes: writing it back is harmless.
        for (int i = 0; i < 8; ++i)
            Narrow8(p + i * stride - 4, e.x[i]);
    } else {
        for (int k = 0; k < 8; ++k)
            e.x[k] = Widen8(p + (k - 4) * stride);
        FilterVecs<Kind>(e, f, limit);
        for (int k = 1; k < 7; ++k)
            Narrow8(p + (k - 4) * stride, e.x[k]);
    }
}
void FilterEdge8(TEdge kind, uint8_t* p, int stride, bool vertical, const TFilterParams& f,
                 int limit) {
    switch (kind) {
    case TEdge::Simple:
        FilterEdge8<TEdge::Simple>(p, stride, vertical, f, limit);
        break;
    case TEdge::Macroblock:
        FilterEdge8<TEdge::Macroblock>(p, stride, vertical, f, limit);
        break;
    case TEdge::Subblock:
        FilterEdge8<TEdge::Subblock>(p, stride, vertical, f, limit);
        break;
    }
}

// One edge of 16 luma pixels; `vertical` edges separate columns.
void FilterLuma(uint8_t* p, int stride, bool vertical, TEdge kind, const TFilterParams& f,
                int limit) {
    FilterEdge8(kind, p, stride, vertical, f, limit);
    FilterEdge8(kind, vertical ? p + 8 * stride : p + 8, stride, vertical, f, limit);
}
// The same edge of 8 pixels in both chroma planes.
void FilterChroma(uint8_t* u, uint8_t* v, int stride, bool vertical, TEdge kind,
                  const TFilterParams& f, int limit) {
    FilterEdge8(kind, u, stride, vertical, f, limit);
    FilterEdge8(kind, v, stride, vertical, f, limit);
}
#else
// The loop filters work on 16 lanes at once, each lane the 8 pixels that straddle an edge
// (p3 p2 p1 p0 | q0 q1 q2 q3), copied into a small buffer and back. Written without
// branches on 16-bit values so that compilers turn the lane loops into vector code.
struct TLanes {
    int16_t v[8][16]; // [p3 p2 p1 p0 q0 q1 q2 q3][lane]
};

inline int16_t Max16(int16_t a, int16_t b) {
    return a > b ? a : b;
}
inline int16_t Min16(int16_t a, int16_t b) {
    return a < b ? a : b;
}
inline int16_t Abs16(int v) {
    return Max16(static_cast<int16_t>(v), static_cast<int16_t>(-v));
}
inline int16_t SignedClamp(int v) { // to the range of a signed byte
    return Min16(Max16(static_cast<int16_t>(v), -128), 127);
}
inline int16_t PixelClamp(int v) {
    return Min16(Max16(static_cast<int16_t>(v), 0), 255);
}
inline int16_t Choose(int16_t mask, int a, int b) { // mask is all ones or all zeros
    return static_cast<int16_t>((a & mask) | (b & ~mask));
}
inline int16_t AtMost(int value, int limit) { // all ones when value <= limit
    return static_cast<int16_t>(~(static_cast<int16_t>(limit - value) >> 15));
}

// The filter applies where the step across the edge is below the edge limit...
inline int16_t EdgeMask(int p1, int p0, int q0, int q1, int limit) {
    return AtMost(2 * Abs16(p0 - q0) + (Abs16(p1 - q1) >> 1), limit);
}
// ...and, for the normal filter, no step on either side exceeds the interior limit.
inline int16_t InteriorMask(const int16_t (&x)[8][16], int i, int interior) {
    const int16_t m = Max16(Max16(Max16(Abs16(x[0][i] - x[1][i]), Abs16(x[1][i] - x[2][i])),
                                  Max16(Abs16(x[2][i] - x[3][i]), Abs16(x[5][i] - x[4][i]))),
                            Max16(Abs16(x[7][i] - x[6][i]), Abs16(x[6][i] - x[5][i])));
    return AtMost(m, interior);
}
// High edge variance: a large step next to the edge on either side.
inline int16_t HighVarianceMask(int p1, int p0, int q0, int q1, int threshold) {
    return static_cast<int16_t>(~AtMost(Max16(Abs16(p1 - p0), Abs16(q1 - q0)), threshold));
}

// The simple filter: the two pixels at the edge move towards each other.
void SimpleLanes(TLanes& t, int limit) {
    int16_t(&x)[8][16] = t.v;
    for (int i = 0; i < 16; ++i) {
        const int16_t p1 = x[2][i], p0 = x[3][i], q0 = x[4][i], q1 = x[5][i];
        const int16_t on = EdgeMask(p1, p0, q0, q1, limit);
        const int16_t a = SignedClamp(SignedClamp(p1 - q1) + 3 * (q0 - p0));
        x[3][i] = Choose(on, PixelClamp(p0 + (SignedClamp(a + 3) >> 3)), p0);
        x[4][i] = Choose(on, PixelClamp(q0 - (SignedClamp(a + 4) >> 3)), q0);
    }
}

// The normal filter on an edge between macroblocks: up to three pixels each side.
void MacroblockLanes(TLanes& t, const TFilterParams& f, int limit) {
    int16_t(&x)[8][16] = t.v;
    for (int i = 0; i < 16; ++i) {
        const int16_t p2 = x[1][i], p1 = x[2][i], p0 = x[3][i];
        const int16_t q0 = x[4][i], q1 = x[5][i], q2 = x[6][i];
        const int16_t on =
            static_cast<int16_t>(EdgeMask(p1, p0, q0, q1, limit) & InteriorMask(x, i, f.interior));
        const int16_t high = HighVarianceMask(p1, p0, q0, q1, f.hevThreshold);
        const int16_t w = SignedClamp(SignedClamp(p1 - q1) + 3 * (q0 - p0));
        // High variance: only the edge pixels, as the simple filter does.
        const int16_t toQ0 = Choose(high, SignedClamp(w + 4) >> 3, (27 * w + 63) >> 7);
        const int16_t toP0 = Choose(high, SignedClamp(w + 3) >> 3, toQ0);
        const int16_t second = Choose(high, 0, (18 * w + 63) >> 7);
        const int16_t third = Choose(high, 0, (9 * w + 63) >> 7);
        x[1][i] = Choose(on, PixelClamp(p2 + third), p2);
        x[2][i] = Choose(on, PixelClamp(p1 + second), p1);
        x[3][i] = Choose(on, PixelClamp(p0 + toP0), p0);
        x[4][i] = Choose(on, PixelClamp(q0 - toQ0), q0);
        x[5][i] = Choose(on, PixelClamp(q1 - second), q1);
        x[6][i] = Choose(on, PixelClamp(q2 - third), q2);
    }
}

// The normal filter on an edge inside a macroblock: up to two pixels each side.
void SubblockLanes(TLanes& t, const TFilterParams& f, int limit) {
    int16_t(&x)[8][16] = t.v;
    for (int i = 0; i < 16; ++i) {
        const int16_t p1 = x[2][i], p0 = x[3][i], q0 = x[4][i], q1 = x[5][i];
        const int16_t on =
            static_cast<int16_t>(EdgeMask(p1, p0, q0, q1, limit) & InteriorMask(x, i, f.interior));
        const int16_t high = HighVarianceMask(p1, p0, q0, q1, f.hevThreshold);
        const int16_t a = SignedClamp(Choose(high, SignedClamp(p1 - q1), 0) + 3 * (q0 - p0));
        const int16_t toQ0 = SignedClamp(a + 4) >> 3;
        const int16_t toP0 = SignedClamp(a + 3) >> 3;
        const int16_t outer = Choose(static_cast<int16_t>(on & ~high), (toQ0 + 1) >> 1, 0);
        x[2][i] = PixelClamp(p1 + outer);
        x[3][i] = Choose(on, PixelClamp(p0 + toP0), p0);
        x[4][i] = Choose(on, PixelClamp(q0 - toQ0), q0);
        x[5][i] = PixelClamp(q1 - outer);
    }
}

// Lanes from pixels: a horizontal edge has its lanes in columns, a vertical edge in rows.
// `p` is the first pixel after the edge; lanes [First, First + Count) are filled.
template <int First, int Count> void LoadAcross(TLanes& t, const uint8_t* p, int stride) {
    for (int k = 0; k < 8; ++k) {
        const uint8_t* row = p + (k - 4) * stride;
        for (int i = 0; i < Count; ++i)
            t.v[k][First + i] = row[i];
    }
}
template <int First, int Count> void StoreAcross(const TLanes& t, uint8_t* p, int stride) {
    for (int k = 1; k < 7; ++k) {
        uint8_t* row = p + (k - 4) * stride;
        for (int i = 0; i < Count; ++i)
            row[i] = static_cast<uint8_t>(t.v[k][First + i]);
    }
}
template <int First, int Count> void LoadAlong(TLanes& t, const uint8_t* p, int stride) {
    for (int i = 0; i < Count; ++i) {
        const uint8_t* q = p + i * stride - 4;
        for (int k = 0; k < 8; ++k)
            t.v[k][First + i] = q[k];
    }
}
template <int First, int Count> void StoreAlong(const TLanes& t, uint8_t* p, int stride) {
    for (int i = 0; i < Count; ++i) {
        uint8_t* q = p + i * stride - 4;
        for (int k = 1; k < 7; ++k)
            q[k] = static_cast<uint8_t>(t.v[k][First + i]);
    }
}

void FilterLanes(TLanes& t, TEdge kind, const TFilterParams& f, int limit) {
    switch (kind) {
    case TEdge::Simple:
        SimpleLanes(t, limit);
        break;
    case TEdge::Macroblock:
        MacroblockLanes(t, f, limit);
        break;
    case TEdge::Subblock:
        SubblockLanes(t, f, limit);
        break;
    }
}

// One edge of 16 luma pixels; `vertical` edges separate columns.
void FilterLuma(uint8_t* p, int stride, bool vertical, TEdge kind, const TFilterParams& f,
                int limit) {
    TLanes t;
    if (vertical) {
        LoadAlong<0, 16>(t, p, stride);
        FilterLanes(t, kind, f, limit);
        StoreAlong<0, 16>(t, p, stride);
    } else {
        LoadAcross<0, 16>(t, p, stride);
        FilterLanes(t, kind, f, limit);
        StoreAcross<0, 16>(t, p, stride);
    }
}
// The same edge of 8 pixels in both chroma planes, filtered together.
void FilterChroma(uint8_t* u, uint8_t* v, int stride, bool vertical, TEdge kind,
                  const TFilterParams& f, int limit) {
    TLanes t;
    if (vertical) {
        LoadAlong<0, 8>(t, u, stride);
        LoadAlong<8, 8>(t, v, stride);
        FilterLanes(t, kind, f, limit);
        StoreAlong<0, 8>(t, u, stride);
        StoreAlong<8, 8>(t, v, stride);
    } else {
        LoadAcross<0, 8>(t, u, stride);
        LoadAcross<8, 8>(t, v, stride);
        FilterLanes(t, kind, f, limit);
        StoreAcross<0, 8>(t, u, stride);
        StoreAcross<8, 8>(t, v, stride);
    }
}

#endif

// The loop filter over the whole frame, macroblock by macroblock in raster order: left
// edge, inner vertical edges, top edge, inner horizontal edges.
void TVp8Decoder::Filter() {
    const TEdge mbKind = FSimpleFilter ? TEdge::Simple : TEdge::Macroblock;
    const TEdge subKind = FSimpleFilter ? TEdge::Simple : TEdge::Subblock;
    for (int mby = 0; mby < FMbHeight; ++mby) {
        for (int mbx = 0; mbx < FMbWidth; ++mbx) {
            const TFilterParams& f = FFilters[static_cast<size_t>(mby) * FMbWidth + mbx];
            if (f.limit == 0)
                continue;
            const int ys = FYStride, cs = FUvStride;
            uint8_t* y = &FY[static_cast<size_t>(mby) * 16 * ys + static_cast<size_t>(mbx) * 16];
            const size_t uvOffset =
                static_cast<size_t>(mby) * 8 * cs + static_cast<size_t>(mbx) * 8;
            uint8_t* u = &FU[uvOffset];
            uint8_t* v = &FV[uvOffset];
            const int mbLimit = f.limit + 4;
            const bool chroma = !FSimpleFilter; // the simple filter leaves chroma alone
            if (mbx > 0) {
                FilterLuma(y, ys, true, mbKind, f, mbLimit);
                if (chroma)
                    FilterChroma(u, v, cs, true, mbKind, f, mbLimit);
            }
            if (f.inner) {
                for (int x = 4; x < 16; x += 4)
                    FilterLuma(y + x, ys, true, subKind, f, f.limit);
                if (chroma)
                    FilterChroma(u + 4, v + 4, cs, true, subKind, f, f.limit);
            }
            if (mby > 0) {
                FilterLuma(y, ys, false, mbKind, f, mbLimit);
                if (chroma)
                    FilterChroma(u, v, cs, false, mbKind, f, mbLimit);
            }
            if (f.inner) {
                for (int r = 4; r < 16; r += 4)
                    FilterLuma(y + r * ys, ys, false, subKind, f, f.limit);
                if (chroma)
                    FilterChroma(u + 4 * cs, v + 4 * cs, cs, false, subKind, f, f.limit);
            }
        }
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// Luma rows are padded to whole runs of this many pixels (see Decode).
constexpr int RgbRun = 32;

// Vertical blends (3 near + 1 far) of a chroma row at blend[1..], the edge samples
// repeated on both sides; what lies past them is never used for a pixel of the image.
void BlendChroma(const uint8_t* nearRow, const uint8_t* farRow, int chromaWidth,
                 std::vector<uint16_t>& blend) {
    uint16_t* b = blend.data() + 1;
    // The chroma rows are whole macroblocks wide and blend holds whole runs: eight
    // samples at a time never reach past either.
    for (int c = 0; c < chromaWidth; c += 8) {
        const TVec n = Widen8(nearRow + c), f = Widen8(farRow + c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + c),
                         _mm_add_epi16(_mm_add_epi16(n, n), _mm_add_epi16(n, f)));
    }
    b[-1] = b[0];
    b[chromaWidth] = b[chromaWidth - 1];
}

// Chroma of 16 pixels from the blends of the 8 samples under them (and one more on each
// side): each pixel takes the four nearest samples weighted 9:3:3:1, pixel 2k leaning to
// the left of sample k, pixel 2k + 1 to the right. Returned scaled by 256, as the colour
// products want them.
inline void UpsampleChroma(const uint16_t* blend, TVec& first, TVec& second) {
    const TVec left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend));
    const TVec centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + 1));
    const TVec right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + 2));
    const TVec c3 =
        _mm_add_epi16(_mm_add_epi16(centre, centre), _mm_add_epi16(centre, _mm_set1_epi16(8)));
    const TVec even = _mm_srli_epi16(_mm_add_epi16(c3, left), 4);
    const TVec odd = _mm_srli_epi16(_mm_add_epi16(c3, right), 4);
    first = _mm_slli_epi16(_mm_unpacklo_epi16(even, odd), 8);
    second = _mm_slli_epi16(_mm_unpackhi_epi16(even, odd), 8);
}

// YUV to RGB as libwebp computes it: BT.601 in fixed point, each term value * coefficient
// / 256, the sums with 6 fractional bits, clamped. Eight pixels of luma and chroma scaled
// by 256; writes 32 bytes of opaque RGBA.
inline void PixelsToRgba(TVec y, TVec u, TVec v, uint8_t* out) {
    const TVec luma = _mm_mulhi_epu16(y, _mm_set1_epi16(19077));
    // Sums stay below 65536; packing clamps what the shift leaves above 255.
    const TVec r = _mm_srli_epi16(
        _mm_subs_epu16(_mm_add_epi16(luma, _mm_mulhi_epu16(v, _mm_set1_epi16(26149))),
                       _mm_set1_epi16(14234)),
        6);
    const TVec g =
        _mm_srli_epi16(_mm_subs_epu16(_mm_add_epi16(luma, _mm_set1_epi16(8708)),
                                      _mm_add_epi16(_mm_mulhi_epu16(u, _mm_set1_epi16(6419)),
                                                    _mm_mulhi_epu16(v, _mm_set1_epi16(13320)))),
                       6);
    const TVec b = _mm_srli_epi16(
        _mm_subs_epu16(_mm_add_epi16(luma, _mm_mulhi_epu16(u, _mm_set1_epi16(-32486))),
                       _mm_set1_epi16(17685)),
        6);
    const TVec rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
    const TVec ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}

// One line of opaque RGBA from its luma and the blended chroma rows under it.
void LineToRgba(const uint8_t* y, const uint16_t* blendU, const uint16_t* blendV, uint32_t width,
                uint8_t* out) {
    alignas(16) uint8_t tail[16 * 4];
    // The luma rows are padded to whole runs, so 16 pixels never read past them; the
    // last ones of a row go through a small buffer.
    for (uint32_t x = 0; x < width; x += 16) {
        TVec u0, u1, v0, v1;
        UpsampleChroma(&blendU[x / 2], u0, u1);
        UpsampleChroma(&blendV[x / 2], v0, v1);
        const TVec luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const TVec zero = _mm_setzero_si128();
        uint8_t* to = width - x >= 16 ? out + 4 * static_cast<size_t>(x) : tail;
        PixelsToRgba(_mm_unpacklo_epi8(zero, luma), u0, v0, to);
        PixelsToRgba(_mm_unpackhi_epi8(zero, luma), u1, v1, to + 32);
        if (to == tail)
            std::memcpy(out + 4 * static_cast<size_t>(x), tail, 4 * size_t{width - x});
    }
}
#else
// YUV to RGB as libwebp computes it: BT.601 in fixed point, each term value * coefficient
// / 256, the sums with 6 fractional bits, clamped. Written on 16-bit unsigned values over
// fixed runs of pixels so that compilers turn the loop into vector code.
inline uint16_t MulHi16(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>((uint32_t{a} * b) >> 16);
}
inline uint16_t SaturatingSub(uint16_t a, uint16_t b) {
    return a > b ? static_cast<uint16_t>(a - b) : uint16_t{0};
}
inline uint16_t FromFixed(uint16_t v) {
    return static_cast<uint16_t>((v > 16383 ? 16383 : v) >> 6);
}
constexpr int RgbRun = 32;
struct TRgbRun { // separate arrays, so that the compiler knows they do not overlap
    // Vertically blended chroma (3 near + 1 far) of the samples under the run, with one more
    // on each side: sample k of the run is at k + 1.
    uint16_t blendU[RgbRun / 2 + 2], blendV[RgbRun / 2 + 2];
    uint8_t y[RgbRun];
    uint8_t u[RgbRun], v[RgbRun];
    uint32_t rgba[RgbRun];
};

// Chroma has half the resolution; each pixel takes its chroma from the four nearest
// samples weighted 9:3:3:1 (the nearest most), samples beyond the edge repeating the edge.
// Pixel 2k leans to the left of sample k, pixel 2k + 1 to the right.
void RunToRgb(TRgbRun& run) {
    for (int k = 0; k < RgbRun / 2; ++k) {
        const int u3 = 3 * run.blendU[k + 1] + 8, v3 = 3 * run.blendV[k + 1] + 8;
        run.u[2 * k] = static_cast<uint8_t>((u3 + run.blendU[k]) >> 4);
        run.u[2 * k + 1] = static_cast<uint8_t>((u3 + run.blendU[k + 2]) >> 4);
        run.v[2 * k] = static_cast<uint8_t>((v3 + run.blendV[k]) >> 4);
        run.v[2 * k + 1] = static_cast<uint8_t>((v3 + run.blendV[k + 2]) >> 4);
    }
    for (int i = 0; i < RgbRun; ++i) {
        const uint16_t ys = static_cast<uint16_t>(run.y[i] << 8);
        const uint16_t us = static_cast<uint16_t>(run.u[i] << 8);
        const uint16_t vs = static_cast<uint16_t>(run.v[i] << 8);
        const uint16_t luma = MulHi16(ys, 19077);
        const uint16_t r =
            FromFixed(SaturatingSub(static_cast<uint16_t>(luma + MulHi16(vs, 26149)), 14234));
        const uint16_t g =
            FromFixed(SaturatingSub(static_cast<uint16_t>(luma + 8708),
                                    static_cast<uint16_t>(MulHi16(us, 6419) + MulHi16(vs, 13320))));
        const uint16_t b =
            FromFixed(SaturatingSub(static_cast<uint16_t>(luma + MulHi16(us, 33050)), 17685));
        run.rgba[i] = r | (uint32_t{g} << 8) | (uint32_t{b} << 16) | 0xFF000000u;
    }
}

// Vertical blends of a chroma row at blend[1..], the edge samples repeated on both sides
// and zeros after, for whole runs.
void BlendChroma(const uint8_t* __restrict nearRow, const uint8_t* __restrict farRow,
                 int chromaWidth, std::vector<uint16_t>& blend) {
    uint16_t* __restrict b = blend.data() + 1;
    for (int c = 0; c < chromaWidth; ++c)
        b[c] = static_cast<uint16_t>(3 * nearRow[c] + farRow[c]);
    b[-1] = b[0];
    b[chromaWidth] = b[chromaWidth - 1];
}

// One line of opaque RGBA from its luma and the blended chroma rows under it.
void LineToRgba(const uint8_t* y, const uint16_t* blendU, const uint16_t* blendV, uint32_t width,
                uint8_t* out) {
    TRgbRun run;
    // The luma rows are padded to whole runs, so a run never reads past them.
    for (uint32_t x = 0; x < width; x += RgbRun) {
        const uint32_t n = std::min<uint32_t>(RgbRun, width - x);
        std::memcpy(run.y, y + x, RgbRun);
        std::memcpy(run.blendU, &blendU[x / 2], sizeof run.blendU);
        std::memcpy(run.blendV, &blendV[x / 2], sizeof run.blendV);
        RunToRgb(run);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + 4 * static_cast<size_t>(x), run.rgba, 4 * static_cast<size_t>(n));
        } else {
            for (uint32_t i = 0; i < 4 * n; ++i)
                out[4 * static_cast<size_t>(x) + i] =
                    static_cast<uint8_t>(run.rgba[i / 4] >> (8 * (i % 4)));
        }
    }
}
#endif

// Writes opaque RGBA: each line from its luma and the two chroma rows nearest to it.
void TVp8Decoder::ToRgb(uint8_t* rgba) const {
    const uint32_t chromaHeight = (FHeight + 1) / 2;
    const int chromaWidth = static_cast<int>((FWidth + 1) / 2);
    const size_t padded = (FWidth + RgbRun - 1) / RgbRun * RgbRun;
    std::vector<uint16_t> blendU(padded / 2 + 2, 0), blendV(padded / 2 + 2, 0);
    for (uint32_t line = 0; line < FHeight; ++line) {
        const uint32_t nearRow = line >> 1;
        const uint32_t farRow =
            (line & 1) ? std::min(nearRow + 1, chromaHeight - 1) : (nearRow ? nearRow - 1 : 0);
        const size_t nearOffset = static_cast<size_t>(nearRow) * FUvStride;
        const size_t farOffset = static_cast<size_t>(farRow) * FUvStride;
        BlendChroma(&FU[nearOffset], &FU[farOffset], chromaWidth, blendU);
        BlendChroma(&FV[nearOffset], &FV[farOffset], chromaWidth, blendV);
        LineToRgba(&FY[static_cast<size_t>(line) * FYStride], blendU.data(), blendV.data(), FWidth,
                   rgba + static_cast<size_t>(line) * FWidth * 4);
    }
}

void TVp8Decoder::Decode() {
    FMbWidth = static_cast<int>((FWidth + 15) / 16);
    FMbHeight = static_cast<int>((FHeight + 15) / 16);
    FYStride = (FMbWidth * 16 + RgbRun - 1) / RgbRun * RgbRun; // whole runs for ToRgb
    FUvStride = FMbWidth * 8;
    // The planes grow a macroblock row at a time (see DecodeEntropyImage).
    FY.reserve(static_cast<size_t>(FYStride) * FMbHeight * 16);
    FU.reserve(static_cast<size_t>(FUvStride) * FMbHeight * 8);
    FV.reserve(FU.capacity());
    FFilters.assign(static_cast<size_t>(FMbWidth) * FMbHeight, TFilterParams{});
    FModesAbove.assign(static_cast<size_t>(FMbWidth) * 4, BDc);
    FNzAbove.assign(static_cast<size_t>(FMbWidth), 0);
    TMacroblock mb;
    for (int mby = 0; mby < FMbHeight; ++mby) {
        TBoolReader& tokens = FPartitions[static_cast<size_t>(mby) % FPartitions.size()];
        std::memset(FModesLeft, BDc, sizeof FModesLeft);
        FNzLeft = 0;
        FY.resize(static_cast<size_t>(FYStride) * (mby + 1) * 16);
        FU.resize(static_cast<size_t>(FUvStride) * (mby + 1) * 8);
        FV.resize(FU.size());
        for (int mbx = 0; mbx < FMbWidth; ++mbx) {
            ReadModes(mb, mbx);
            if (!mb.skip) {
                ReadResiduals(mb, tokens, mbx);
            } else {
                std::memset(mb.coeffs, 0, sizeof mb.coeffs);
                mb.nonZero = 0;
                // Nothing coded: the neighbours see empty blocks, except that a block with
                // subblock modes has no Y2 block and leaves that context alone.
                const uint32_t keep = mb.yMode == BPred ? 0x100u : 0u;
                FNzAbove[static_cast<size_t>(mbx)] &= keep;
                FNzLeft &= keep;
            }
            if (tokens.Overrun())
                throw TWebpUnexpectedEnd();
            TFilterParams f = FSegmentFilters[mb.segment][mb.yMode == BPred ? 1 : 0];
            f.inner = f.inner || mb.nonZero != 0;
            FFilters[static_cast<size_t>(mby) * FMbWidth + mbx] = f;
            Reconstruct(mb, mbx, mby);
        }
        if (FHeader.Overrun())
            throw TWebpUnexpectedEnd();
    }
    Filter();
}

// ---------------------------------------------------------------------------------------------
// Alpha (ALPH chunk of a lossy image)

// Writes the alpha plane into every fourth byte of rgba.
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

TImage DecodeLossy(const uint8_t* data, size_t size, const uint8_t* alpha, size_t alphaSize) {
    TVp8Decoder decoder(data, size);
    decoder.Decode();
    TImage image;
    image.width = decoder.Width();
    image.height = decoder.Height();
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    decoder.ToRgb(image.rgba.data());
    if (alpha)
        DecodeAlpha(alpha, alphaSize, image.width, image.height, image.rgba.data());
    return image;
}

// ---------------------------------------------------------------------------------------------
// Container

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
        const uint32_t riffSize = Le32(data + 4);
        if (riffSize < 4 + 8)
            throw TWebpError(BadContainer);
        if (riffSize > size - 8)
            throw TWebpUnexpectedEnd();
        FPos = data + 12;
        FEnd = data + 8 + riffSize;
    }
    bool Next(TChunk& chunk) {
        if (FEnd - FPos < 8)
            return false;
        chunk.tag = Le32(FPos);
        chunk.size = Le32(FPos + 4);
        if (chunk.size > static_cast<size_t>(FEnd - FPos - 8))
            throw TWebpUnexpectedEnd();
        chunk.body = FPos + 8;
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

TExtended ReadExtended(const TChunk& c) {
    if (c.size < 10)
        throw TWebpError(BadContainer);
    TExtended x;
    x.animated = (c.body[0] & 0x02) != 0;
    x.width = Le24(c.body + 4) + 1;
    x.height = Le24(c.body + 7) + 1;
    return x;
}

std::optional<TWebpSize> FrameSize(const TChunk& c) {
    if (c.tag == Tag("VP8L")) {
        if (const auto h = ReadLosslessHeader(c.body, c.size))
            return TWebpSize{h->width, h->height};
    } else if (c.tag == Tag("VP8 ") && c.size >= 10 && c.body[3] == 0x9D && c.body[4] == 0x01 &&
               c.body[5] == 0x2A) {
        return TWebpSize{Le16(c.body + 6) & 0x3FFFu, Le16(c.body + 8) & 0x3FFFu};
    }
    return std::nullopt;
}

} // namespace

bool HasWebpSignature(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

std::optional<TWebpSize> ReadWebpSize(const uint8_t* data, size_t size) {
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
        if (!frame || frame->width != x.width || frame->height != x.height)
            throw TWebpError(BadContainer);
        if (c.tag == Tag("VP8L"))
            return DecodeLossless(c.body, c.size); // its own alpha; ALPH does not apply
        return DecodeLossy(c.body, c.size, alpha.body, alpha.size);
    }
    throw TWebpError(BadContainer);
}

} // namespace image
