// The lossless (VP8L) decoder: prefix codes, the entropy-coded images, the inverse
// transforms and the conversion to RGBA.
#include "image/WebpLossless.h"

#include "base/ByteOrder.h"
#include "image/WebpDsp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace image::webp {
namespace {

// A canonical prefix code as a two-level lookup table: the first RootBits bits index the
// root, longer codes continue in a second table named by the root entry.
class TPrefixCode {
  public:
    // Codes of up to eight bits resolve in one lookup; longer ones (at most fifteen bits, since
    // lengths index count[16]) need a second lookup into a table appended after the 256 root
    // entries.
    static constexpr int RootBits = 8;

    // lengths[i] is the code length of symbol i (0: unused). Throws on an incomplete or
    // over-full code; a code of one symbol takes no bits.
    void Build(const uint8_t* lengths, int alphabetSize) {
        // The root always has 256 entries, so Read can mask any peeked bits without a size check;
        // second-level tables are appended behind it further down.
        FTable.assign(1u << RootBits, TEntry{});
        // count[0] also counts unused symbols, which is why the canonical code step below leaves
        // count[0] out.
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
        // One used symbol: every root entry names it with length 0, so Read consumes no bits and
        // Only() sees length and sub both zero. Its stated length is not checked against the Kraft
        // sum.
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
            // The first code of a length is the previous first code plus that length's count,
            // shifted left. For {1,2,2}: next[1]=0 and next[2]=(0+1)<<1=2, giving codes 0, 10 and
            // 11. The (len > 1) factor keeps unused symbols out.
            code = (code + static_cast<uint32_t>(count[len - 1] * (len > 1))) << 1;
            next[len] = code;
        }
        // Codes, bit-reversed so that the reader can index with the bits as they come.
        std::vector<uint32_t> rev(static_cast<size_t>(alphabetSize));
        for (int s = 0; s < alphabetSize; ++s) {
            const int len = lengths[s];
            if (!len)
                continue;
            // Symbols of equal length take consecutive codes in symbol order.
            const uint32_t c = next[len]++;
            uint32_t r = 0;
            // Bit i of the code moves to bit len-1-i, so the first code bit sent lands in the
            // lowest bit, where the LSB-first reader delivers it. A length-2 code 10 becomes 01.
            for (int i = 0; i < len; ++i)
                r |= ((c >> i) & 1u) << (len - 1 - i);
            rev[static_cast<size_t>(s)] = r;
        }
        // Second-level sizes: the longest code under each root prefix.
        std::array<uint8_t, 1u << RootBits> subBits{};
        // Long codes sharing the same low eight reversed bits share one second-level table, sized
        // for the longest of them.
        for (int s = 0; s < alphabetSize; ++s)
            if (lengths[s] > RootBits) {
                uint8_t& b = subBits[rev[static_cast<size_t>(s)] & ((1u << RootBits) - 1)];
                b = std::max<uint8_t>(b, static_cast<uint8_t>(lengths[s] - RootBits));
            }
        for (uint32_t i = 0; i < (1u << RootBits); ++i)
            if (subBits[i]) {
                // A pointer entry stores the table's start in symbol, length 0, and its index
                // width in sub; the table grows by 2^sub entries. This must come before the fill
                // loop, which is the only place that relies on the pointers and does not resize.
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
                // A short code fills every root index whose low len bits equal r, stepping by
                // 2^len. A length-2 code with r=1 fills indices 1, 5, 9, up to 253: 64 entries.
                for (uint32_t i = r; i < (1u << RootBits); i += 1u << len)
                    FTable[i] = e;
            } else {
                // The root pointer was written above; the reference stays valid because FTable is
                // not resized inside this loop.
                const TEntry& root = FTable[r & ((1u << RootBits) - 1)];
                const uint32_t sub = r >> RootBits;
                // Within the 2^sub table, the code's bits above the root are replicated with step
                // 2^(len-8), so shorter long codes cover the slots a longer neighbour does not
                // use.
                for (uint32_t i = sub; i < (1u << root.sub); i += 1u << (len - RootBits))
                    FTable[root.symbol + i] = e;
            }
        }
    }

    // Peek guarantees 24 bits, enough for eight root bits plus up to seven second-level bits.
    // Second-level entries hold the full code length, so one Skip consumes the whole code.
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
    // A pointer entry is marked by nonzero sub; a code entry by sub zero and its length.
    struct TEntry {
        uint16_t symbol = 0; // or, with sub, where the second-level table starts
        uint8_t length = 0;
        uint8_t sub = 0; // bits that index the second-level table
    };
    // The 256 root entries first, then every second-level table in root-index order.
    std::vector<TEntry> FTable;
};

// The i-th 3-bit length read belongs to the code-length symbol CodeLengthOrder[i]; symbols the
// count n does not reach keep length 0.
constexpr int CodeLengthOrder[19] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                     7,  8,  9, 10, 11, 12, 13, 14, 15};

void ReadPrefixCode(TLsbReader& in, int alphabetSize, TPrefixCode& code) {
    std::vector<uint8_t> lengths(static_cast<size_t>(alphabetSize), 0);
    // Simple form: one or two symbols, each of length 1. A flag chooses whether the first symbol
    // takes 1 or 8 bits; the second always takes 8. Two equal symbols set one length, which Build
    // turns into a one-symbol code.
    if (in.Read(1)) { // simple: one or two symbols
        const int symbols = static_cast<int>(in.Read(1)) + 1;
        // The inner Read of the flag bit runs first and picks the width of the outer Read.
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
        // Between 4 and 19 code-length lengths follow.
        const int n = static_cast<int>(in.Read(4)) + 4;
        for (int i = 0; i < n; ++i)
            codeLengthLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(in.Read(3));
        TPrefixCode lengthCode;
        // Symbols 0-15 are literal lengths; 16 repeats the last nonzero length, 17 and 18 write
        // runs of zeros.
        lengthCode.Build(codeLengthLengths, 19);
        // maxSymbol counts code-length symbols read, repeats included, not lengths filled; when it
        // runs out, the remaining lengths stay 0.
        int maxSymbol = alphabetSize;
        if (in.Read(1)) {
            // The width of maxSymbol is 2, 4, ..., 16 bits, and its value is offset by 2.
            const int bits = 2 + 2 * static_cast<int>(in.Read(3));
            maxSymbol = 2 + static_cast<int>(in.Read(bits));
            if (maxSymbol > alphabetSize)
                throw TWebpError(BadLossless);
        }
        // A 16 that comes before any nonzero length repeats 8.
        uint8_t previous = 8;
        int s = 0;
        while (s < alphabetSize) {
            // Post-decrement: exactly maxSymbol symbols are read. With the default, s reaches
            // alphabetSize first, since every symbol advances s by at least one.
            if (maxSymbol-- == 0)
                break;
            // A stream that has run out fails as an unexpected end rather than building lengths
            // out of padding zeros.
            in.CheckNotOverrun();
            const int v = lengthCode.Read(in);
            if (v < 16) {
                lengths[static_cast<size_t>(s++)] = static_cast<uint8_t>(v);
                // Zero lengths leave previous alone, so 16 always repeats the last nonzero length.
                if (v)
                    previous = static_cast<uint8_t>(v);
                continue;
            }
            int repeat;
            uint8_t value = 0;
            if (v == 16) {
                // Symbol 16 gives 3-6 copies of previous, 17 gives 3-10 zeros and 18 gives 11-138
                // zeros.
                repeat = 3 + static_cast<int>(in.Read(2));
                value = previous;
            } else if (v == 17) {
                repeat = 3 + static_cast<int>(in.Read(3));
            } else {
                repeat = 11 + static_cast<int>(in.Read(7));
            }
            // A run may not spill past the alphabet.
            if (s + repeat > alphabetSize)
                throw TWebpError(BadLossless);
            std::fill_n(lengths.begin() + s, repeat, value);
            s += repeat;
        }
    }
    in.CheckNotOverrun();
    // Build rejects the lengths unless they form a complete code or a single symbol.
    code.Build(lengths.data(), alphabetSize);
}

// The five codes that decode one pixel or one backward reference.
struct TCodeGroup {
    // green also covers the length prefixes and the colour-cache indices, which follow the 256
    // literals in its alphabet.
    TPrefixCode green, red, blue, alpha, distance;
};

// The green alphabet is 256 literals, 24 length prefixes and the cache entries; distances use 40
// prefixes.
constexpr int LiteralCount = 256, LengthCount = 24, DistanceCount = 40;

// Prefixes 0-3 give 1-4. After that, extraBits=(prefix-2)>>1 and offset=(2+(prefix&1))<<extraBits.
// Prefix 4 gives 5-6 and prefix 5 gives 7-8. Distance prefix 39 needs 18 extra bits, within Read's
// limit of 24.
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

// Ceiling of v / 2^bits: v=10 and bits=2 give (10+3)>>2 = 3.
uint32_t DivRoundUp(uint32_t v, int bits) {
    return (v + (1u << bits) - 1) >> bits;
}

// Decodes one entropy-coded image of width x height ARGB pixels. The main image may carry
// a meta prefix image that picks a code group per block; the others use one group.
std::vector<uint32_t> DecodeEntropyImage(TLsbReader& in, uint32_t width, uint32_t height,
                                         bool isMain) {
    // The colour cache is optional; its 1-11 index bits make 2 to 2048 entries.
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
    // Only the main image may carry a meta image. That image is decoded without one of its own, so
    // the recursion stops after one level.
    if (isMain && in.Read(1)) {
        metaBits = static_cast<int>(in.Read(3)) + 2;
        metaWidth = DivRoundUp(width, metaBits);
        // Each block's group index is the red and green bytes of its meta pixel. The group count
        // is the largest index plus one, so every index is valid; groups that no block names are
        // still read.
        meta = DecodeEntropyImage(in, metaWidth, DivRoundUp(height, metaBits), false);
        uint32_t most = 0;
        for (uint32_t& m : meta) {
            m = (m >> 8) & 0xFFFF;
            most = std::max(most, m);
        }
        groupCount = size_t{most} + 1;
    }
    // With no cache, the green alphabet holds no cache symbols, so the cache branch below cannot
    // be reached.
    const int cacheSize = cacheBits ? 1 << cacheBits : 0;
    std::vector<TCodeGroup> groups(groupCount);
    // Each group's five codes come in this fixed order.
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
    // The vector holds the decoded pixels plus at most one row ahead, and grows a row at a time.
    pixels.resize(std::min<size_t>(total, width));
    std::vector<uint32_t> cache(static_cast<size_t>(cacheSize));
    // Only used by the cache branch, which exists only when cacheBits is nonzero.
    const int cacheShift = 32 - cacheBits;
    const uint32_t blockMask = metaBits ? (1u << metaBits) - 1 : ~0u;
    size_t pos = 0;
    uint32_t x = 0, y = 0;
    const TCodeGroup* g = &groups[0];
    size_t cached = 0; // pixels before this one are in the colour cache
    while (pos < total) {
        // The group changes only at a block's left edge; within a block it stays, and a new row
        // starts at x=0, where it is looked up again.
        if (metaBits && (x & blockMask) == 0)
            g = &groups[meta[static_cast<size_t>(y >> metaBits) * metaWidth + (x >> metaBits)]];
        // The green symbol selects the kind of entry: a literal pixel, a backward reference, or a
        // cache index.
        const int s = g->green.Read(in);
        if (s < LiteralCount) {
            const uint32_t red = static_cast<uint32_t>(g->red.Read(in));
            const uint32_t blue = static_cast<uint32_t>(g->blue.Read(in));
            const uint32_t alpha = static_cast<uint32_t>(g->alpha.Read(in));
            pixels[pos++] = (alpha << 24) | (red << 16) | (static_cast<uint32_t>(s) << 8) | blue;
            if (++x == width) {
                x = 0;
                ++y;
                // Checked once per finished row, so a truncated stream fails within a row instead
                // of decoding zeros to the end.
                in.CheckNotOverrun();
                pixels.resize(std::min<size_t>(total, pos + width));
            }
        } else if (s < LiteralCount + LengthCount) {
            const uint32_t length = PrefixValue(in, s - LiteralCount);
            const uint32_t code = PrefixValue(in, g->distance.Read(in));
            int64_t distance;
            // Codes above 120 are plain distances less 120. Lower codes map to dx + dy*width: code
            // 1, (0,1), is width, the pixel directly above. Code 2, (1,0), is 1, the previous
            // pixel. A result below 1, such as (-1,1) with width 1, becomes 1.
            if (code > 120) {
                distance = static_cast<int64_t>(code) - 120;
            } else {
                distance = DistanceMap[code - 1][0] + int64_t{DistanceMap[code - 1][1]} * width;
                if (distance < 1)
                    distance = 1;
            }
            in.CheckNotOverrun();
            // The source must lie in pixels already decoded, and the run must fit in what is left
            // of the image.
            if (static_cast<uint64_t>(distance) > pos || length > total - pos)
                throw TWebpError(BadLossless);
            // Grows to hold the run plus one row ahead, and never shrinks below the current size.
            pixels.resize(std::min<size_t>(total, std::max(pixels.size(), pos + length + width)));
            const uint32_t* from = &pixels[pos - static_cast<size_t>(distance)];
            uint32_t* to = &pixels[pos];
            // Copying forward one element at a time, distance 1 with length 5 writes the previous
            // pixel five times.
            for (uint32_t i = 0; i < length; ++i) // may overlap: a repeat of a short run
                to[i] = from[i];
            pos += length;
            x += length;
            // A run may cross several rows; x and y are wrapped row by row.
            while (x >= width) {
                x -= width;
                ++y;
            }
            // The group check at the top of the loop only fires on block edges, so a run ending
            // mid-block looks up the group here. The pos < total guard keeps y from indexing past
            // the meta image after the last pixel.
            if (metaBits && (x & blockMask) != 0 && pos < total)
                g = &groups[meta[static_cast<size_t>(y >> metaBits) * metaWidth + (x >> metaBits)]];
        } else {
            const size_t index = static_cast<size_t>(s - LiteralCount - LengthCount);
            // The cache is filled lazily: every pixel before pos, copies included, is hashed in
            // order before the lookup, so it matches a cache that was updated after each pixel.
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
    // The last row may end inside a copy or a cache hit, which skip the per-row check.
    in.CheckNotOverrun();
    return pixels;
}

// The absolute difference of the channel at shift.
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
    // Ties choose top.
    return toLeft < toTop ? left : top;
}

// Adds the prediction of one mode to a run of pixels of a row (not the first row nor the
// first column); the mode is the same along the run, so it is chosen once. Modes 12 and
// 13, which clamp each channel, are kernels of their own (WebpDsp.h).
template <int Mode> void PredictRun(uint32_t* p, uint32_t count, uint32_t width) {
    // The top row exists because runs never start in the first row.
    const uint32_t* top = p - width;
    for (uint32_t i = 0; i < count; ++i) {
        // The left neighbour of a run's first pixel is already final, because runs are processed
        // left to right.
        const uint32_t left = p[static_cast<ptrdiff_t>(i) - 1];
        const uint32_t up = top[i], upLeft = top[static_cast<ptrdiff_t>(i) - 1];
        // For the last pixel of a row, top[i + 1] is the first pixel of the current row, which is
        // already decoded.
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
        else // 0, and 14 and 15 which no encoder writes
            pred = 0xFF000000u;
        p[i] = AddPixels(p[i], pred);
    }
}

using TPredictRun = void (*)(uint32_t*, uint32_t, uint32_t);
// Modes 12 and 13 come from the kernels chosen for this processor.
struct TPredictRuns {
    // Indexed by the 4-bit mode, so every mode value has an entry; 12 and 13 are filled in by the
    // constructor.
    TPredictRun runs[16] = {PredictRun<0>, PredictRun<1>, PredictRun<2>,  PredictRun<3>,
                            PredictRun<4>, PredictRun<5>, PredictRun<6>,  PredictRun<7>,
                            PredictRun<8>, PredictRun<9>, PredictRun<10>, PredictRun<11>,
                            nullptr,       nullptr,       PredictRun<14>, PredictRun<15>};

    TPredictRuns() {
        runs[12] = Kernels().PredictClampFull;
        runs[13] = Kernels().PredictClampHalf;
    }
};

struct TTransform {
    // 0 predictor, 1 colour, 2 add green, 3 colour indexing, as the switch in DecodeLosslessStream
    // applies them.
    int type = 0;
    // The log2 block size for types 0 and 1; for indexing, the log2 of the pixels packed into each
    // word.
    int bits = 0;
    uint32_t width = 0; // of the image this transform's inverse works on
    std::vector<uint32_t> data;
};

// The first pixel is predicted by opaque black, the rest of the first row by its left neighbour,
// and the first column by the pixel above. Everything else is predicted by its block's mode.
void InversePredictor(const TTransform& t, std::vector<uint32_t>& px, uint32_t width,
                      uint32_t height) {
    px[0] = AddPixels(px[0], 0xFF000000u);
    for (uint32_t x = 1; x < width; ++x)
        px[x] = AddPixels(px[x], px[x - 1]);
    const uint32_t blocksWide = DivRoundUp(width, t.bits);
    const uint32_t block = 1u << t.bits;
    // Built on first use, so the kernel pointers come from Kernels() then.
    static const TPredictRuns predict;
    for (uint32_t y = 1; y < height; ++y) {
        uint32_t* row = &px[static_cast<size_t>(y) * width];
        row[0] = AddPixels(row[0], row[-static_cast<ptrdiff_t>(width)]);
        // One mode per block, held in the green byte of the transform's row for this block row.
        const uint32_t* modes = &t.data[static_cast<size_t>(y >> t.bits) * blocksWide];
        for (uint32_t x = 1; x < width;) {
            // The run ends at the block edge or at the row's end. With bits=2 and x=1: end is 4, a
            // run of 3 pixels; the next run covers 4-7.
            const uint32_t end = std::min(width, (x & ~(block - 1)) + block);
            predict.runs[(modes[x >> t.bits] >> 8) & 0xF](row + x, end - x, width);
            x = end;
        }
    }
}

// The signed 8-bit product shifted right by five: 32 and 64 give 64, while 32 and -64 (0xC0) give
// -64.
int ColourDelta(uint32_t t, uint32_t c) {
    return (static_cast<int8_t>(t) * static_cast<int8_t>(c)) >> 5;
}

// Per block, the element's low byte scales green into red, byte 1 scales green into blue, and byte
// 2 scales the restored red into blue, so red must be restored first.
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
            // The low byte starts as blue; the bits above it are discarded by the mask on the next
            // line.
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

// Adds green to red and blue modulo 256; the masks drop carries so they cannot reach the
// neighbouring channels.
void AddGreen(std::vector<uint32_t>& px) {
    ForEachPixel(px, [](uint32_t p) {
        const uint32_t green = (p >> 8) & 0xFF;
        return (p & 0xFF00FF00u) | ((p + (green << 16)) & 0x00FF0000u) | ((p + green) & 0xFFu);
    });
}

// Packed pixels carry 8 >> bits index bits each in their green byte, lowest first. With bits=2,
// four 2-bit indices fill a word, and x=5 reads word 1 at shift (5&3)*2 = 2.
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

} // namespace

// A VP8L image stream after its header: transforms, then the main entropy-coded image.
// Returns ARGB pixels.
std::vector<uint32_t> DecodeLosslessStream(TLsbReader& in, uint32_t width, uint32_t height) {
    std::vector<TTransform> transforms;
    uint32_t codedWidth = width;
    // One bit per transform type, so each type appears at most once and there are at most four
    // transforms.
    unsigned seen = 0;
    while (in.Read(1)) {
        TTransform t;
        t.type = static_cast<int>(in.Read(2));
        if (seen & (1u << t.type))
            throw TWebpError(BadLossless);
        seen |= 1u << t.type;
        // The width before this transform; indexing narrows codedWidth for the later transforms
        // and the main image.
        t.width = codedWidth;
        if (t.type == 0 || t.type == 1) {
            t.bits = static_cast<int>(in.Read(3)) + 2;
            t.data = DecodeEntropyImage(in, DivRoundUp(codedWidth, t.bits),
                                        DivRoundUp(height, t.bits), false);
        } else if (t.type == 3) {
            const uint32_t colours = in.Read(8) + 1;
            // At most 2 colours pack 8 pixels per byte, at most 4 pack 4, at most 16 pack 2, and
            // more than 16 pack 1.
            t.bits = colours <= 2 ? 3 : colours <= 4 ? 2 : colours <= 16 ? 1 : 0;
            std::vector<uint32_t> palette = DecodeEntropyImage(in, colours, 1, false);
            // Each palette entry is coded as a difference from the previous one.
            for (size_t i = 1; i < palette.size(); ++i)
                palette[i] = AddPixels(palette[i], palette[i - 1]);
            // Pads to 2^(8 >> bits) entries, at least as many as the colours read, so every index
            // the packed bits can form is valid.
            palette.resize(size_t{1} << (8 >> t.bits), 0);
            t.data = std::move(palette);
            codedWidth = DivRoundUp(codedWidth, t.bits);
        }
        transforms.push_back(std::move(t));
    }
    // The main image is decoded at the narrowest width the transforms give it.
    std::vector<uint32_t> px = DecodeEntropyImage(in, codedWidth, height, true);
    // The inverses run in the reverse of the order the transforms were read.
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
            // Unpacking changes the pixel count to width*height, so it builds a new vector.
            px = InverseIndexing(*t, px, t->width, height);
            break;
        }
    }
    return px;
}

std::optional<TLosslessHeader> ReadLosslessHeader(const uint8_t* data, size_t size) {
    // A VP8L header is a 0x2F signature byte and a little-endian word: 14 bits of width-1, 14 bits
    // of height-1, and three version bits that must be zero. Bit 28 is not read here. A low field
    // of 99 gives width 100.
    if (size < 5 || data[0] != 0x2F)
        return std::nullopt;
    const uint32_t bits = base::LoadLe32(data + 1);
    if ((bits >> 29) != 0) // version
        return std::nullopt;
    return TLosslessHeader{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
}

TImage DecodeLossless(const uint8_t* data, size_t size) {
    const std::optional<TLosslessHeader> h = ReadLosslessHeader(data, size);
    if (!h)
        throw TWebpError(BadLossless);
    CheckSize(h->width, h->height);
    // The stream starts right after the five header bytes.
    TLsbReader in(data + 5, size - 5);
    std::vector<uint32_t> argb = DecodeLosslessStream(in, h->width, h->height);
    TImage image;
    image.width = h->width;
    image.height = h->height;
    image.rgba.resize(argb.size() * 4);
    if constexpr (std::endian::native == std::endian::little) {
        // ARGB words to RGBA bytes: swap red and blue, then copy as they lie in memory.
        ForEachPixel(argb, [](uint32_t p) {
            // 0xAARRGGBB becomes 0xAABBGGRR, which a little-endian machine stores as R, G, B, A.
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

} // namespace image::webp
