/*
 * Turns a byte string into a QR symbol and renders it. The text becomes byte-mode codewords with
 * Reed–Solomon correction for the smallest version from 1 to 5 that holds it. Those codewords go
 * into a TMatrix whose constructor has already reserved the finder, timing, alignment and format
 * modules. To choose a mask, EncodeQr masks a copy of the unmasked matrix for each of the eight
 * masks, writes its format bits and scores it with QrPenalty. The best mask is then applied to the
 * matrix itself. DrawQr only reads the finished TQrCode.
 */
#include "image/QrCode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace image {
namespace {

// Level M, versions 1..5: codewords in all, error-correction codewords per block,
// and blocks (each version here has blocks of one size).
struct TVersionInfo {
    int total;
    int eccPerBlock;
    int blocks;
};
// Indexed by version, so entry 0 is unused; version 4 has 100 codewords, 2 x 18 of them
// correction, leaving 64 for data in two blocks of 32.
constexpr std::array<TVersionInfo, 6> kVersions{{
    {0, 0, 0},
    {26, 10, 1},
    {44, 16, 1},
    {70, 26, 1},
    {100, 18, 2},
    {134, 24, 2},
}};

int DataCodewords(int version) {
    const TVersionInfo& v = kVersions[version];
    return v.total - v.eccPerBlock * v.blocks;
}

// Byte mode: 4 bits of mode, 8 bits of length (versions 1..9), then the bytes.
size_t ByteCapacity(int version) {
    // The 12 header bits are taken off and the rest floored to whole bytes: version 1 gives (128 -
    // 12) / 8 = 14, version 5 gives (688 - 12) / 8 = 84.
    return static_cast<size_t>((DataCodewords(version) * 8 - 12) / 8);
}

// GF(256) with the QR polynomial x^8 + x^4 + x^3 + x^2 + 1.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
    // Works through b from its high bit. Each step doubles result, folding bit 8 back with 0x11D
    // when the old top bit was set. It then adds a, by XOR, where that bit of b is one.
    unsigned result = 0;
    for (int i = 7; i >= 0; --i) {
        result = (result << 1) ^ ((result >> 7) * 0x11D);
        result ^= ((b >> i) & 1u) * a;
    }
    return static_cast<uint8_t>(result);
}

// The generator polynomial of degree n (roots alpha^0..alpha^(n-1)), leading 1 left out.
std::vector<uint8_t> RsGenerator(int degree) {
    // Starts as the polynomial 1, held in the last slot; coefficients run from the highest power
    // down to the constant.
    std::vector<uint8_t> poly(static_cast<size_t>(degree), 0);
    poly.back() = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        // Multiplies by (x + root): each coefficient becomes itself times root plus the old value
        // to its right, which the ascending loop has not changed yet.
        for (size_t j = 0; j < poly.size(); ++j) {
            poly[j] = GfMultiply(poly[j], root);
            if (j + 1 < poly.size())
                poly[j] ^= poly[j + 1];
        }
        // root steps from alpha^0 = 1 up to alpha^(degree-1) by doubling in the field.
        root = GfMultiply(root, 2);
    }
    return poly;
}

std::vector<uint8_t> RsRemainder(const std::vector<uint8_t>& data,
                                 const std::vector<uint8_t>& generator) {
    std::vector<uint8_t> rest(generator.size(), 0);
    for (uint8_t b : data) {
        // Long division: the incoming byte cancels the leading remainder coefficient. Shifting out
        // that coefficient and adding factor times the generator keeps exactly eccPerBlock
        // remainder bytes.
        const uint8_t factor = b ^ rest.front();
        rest.erase(rest.begin());
        rest.push_back(0);
        for (size_t i = 0; i < rest.size(); ++i)
            rest[i] ^= GfMultiply(generator[i], factor);
    }
    return rest;
}

class TBitWriter {
  public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            FBits.push_back(static_cast<uint8_t>((value >> i) & 1));
    }
    size_t Size() const { return FBits.size(); }
    std::vector<uint8_t> Bytes() const {
        // Only whole bytes are returned and a trailing partial byte is dropped, so Codewords pads
        // to a byte boundary before calling this.
        std::vector<uint8_t> out(FBits.size() / 8, 0);
        for (size_t i = 0; i < out.size() * 8; ++i)
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | (FBits[i] << (7 - i % 8)));
        return out;
    }

  private:
    std::vector<uint8_t> FBits;
};

// The codeword sequence: data blocks and their error correction, interleaved.
std::vector<uint8_t> Codewords(std::string_view text, int version) {
    const int capacity = DataCodewords(version);
    TBitWriter bits;
    // EncodeQr's version choice guarantees the text fits, so capacityBits - bits.Size() below
    // cannot go negative.
    bits.Put(0b0100, 4);
    bits.Put(static_cast<uint32_t>(text.size()), 8);
    for (char c : text)
        bits.Put(static_cast<uint8_t>(c), 8);
    const size_t capacityBits = static_cast<size_t>(capacity) * 8;
    // The terminator is up to four zero bits: 14 bytes in version 1 fill 124 of 128 bits, so
    // exactly four are added, and a fuller stream gets fewer.
    bits.Put(0, static_cast<int>(std::min<size_t>(4, capacityBits - bits.Size())));
    // Pads with zeros to the next byte boundary; an already aligned stream gets (8 - 0) % 8 = 0
    // bits.
    bits.Put(0, static_cast<int>((8 - bits.Size() % 8) % 8));
    std::vector<uint8_t> data = bits.Bytes();
    // XOR with both values turns each pad byte into the other, so they alternate; "a" in version 1
    // gives 3 data bytes and 13 pad bytes.
    for (uint8_t pad = 0xEC; data.size() < static_cast<size_t>(capacity); pad ^= 0xEC ^ 0x11)
        data.push_back(pad);

    const TVersionInfo& v = kVersions[version];
    const size_t blockSize = data.size() / static_cast<size_t>(v.blocks);
    const std::vector<uint8_t> generator = RsGenerator(v.eccPerBlock);
    std::vector<std::vector<uint8_t>> blocks, eccs;
    for (int b = 0; b < v.blocks; ++b) {
        blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(b * blockSize),
                            data.begin() + static_cast<std::ptrdiff_t>((b + 1) * blockSize));
        eccs.push_back(RsRemainder(blocks.back(), generator));
    }
    std::vector<uint8_t> out;
    // Takes byte i of every block in turn, then correction byte i of every block; with a single
    // block the result is just data followed by its correction.
    for (size_t i = 0; i < blockSize; ++i)
        for (const auto& block : blocks)
            out.push_back(block[i]);
    for (int i = 0; i < v.eccPerBlock; ++i)
        for (const auto& ecc : eccs)
            out.push_back(ecc[static_cast<size_t>(i)]);
    return out;
}

class TMatrix {
  public:
    // Version 1 gives 21 modules a side; every module starts light and unreserved.
    explicit TMatrix(int version) : FSize(17 + 4 * version) {
        const size_t n = static_cast<size_t>(FSize) * FSize;
        FDark.assign(n, 0);
        FFunction.assign(n, 0);
        // Finder centres sit three modules in from the top-left, top-right and bottom-left
        // corners.
        for (auto [x, y] : {std::pair{3, 3}, {FSize - 4, 3}, {3, FSize - 4}})
            Finder(x, y);
        // Timing runs along row 6 and column 6 between the separators, dark at even indices.
        for (int i = 8; i < FSize - 8; ++i) {
            SetFunction(6, i, i % 2 == 0);
            SetFunction(i, 6, i % 2 == 0);
        }
        // Versions 2..6 have one alignment pattern, six modules in from the
        // bottom-right corner; the others would overlap the finders.
        if (version >= 2)
            Alignment(FSize - 7, FSize - 7);
        // Reserve the format areas (written per mask) and the dark module.
        FormatBits(0);
    }

    int Size() const { return FSize; }

    // Walks two-column strips from the right edge, alternately up and down, right column first.
    // Every module the constructor did not reserve receives the next codeword bit, most
    // significant first.
    void PlaceData(const std::vector<uint8_t>& codewords) {
        size_t bit = 0;
        const size_t bitCount = codewords.size() * 8;
        bool upward = true;
        for (int right = FSize - 1; right >= 1; right -= 2) {
            if (right == 6)
                right = 5; // the vertical timing column is skipped whole
            for (int step = 0; step < FSize; ++step) {
                const int y = upward ? FSize - 1 - step : step;
                for (int x : {right, right - 1}) {
                    if (IsFunction(x, y))
                        continue;
                    // Remainder bits beyond the codewords stay light.
                    if (bit < bitCount)
                        Set(x, y, (codewords[bit / 8] >> (7 - bit % 8)) & 1);
                    ++bit;
                }
            }
            upward = !upward;
        }
    }

    // Flips each data module where the mask condition holds and leaves reserved modules alone. The
    // same mask applied twice cancels out, which is why EncodeQr masks copies while choosing.
    void ApplyMask(int mask) {
        for (int y = 0; y < FSize; ++y)
            for (int x = 0; x < FSize; ++x)
                if (!IsFunction(x, y) && MaskBit(mask, x, y))
                    Set(x, y, !Dark(x, y));
    }

    // Level M is 00, so the five data bits are the mask number alone.
    void FormatBits(int mask) {
        const uint32_t data = static_cast<uint32_t>(mask);
        // The ten rounds leave rem as the remainder of data x 2^10 divided by the polynomial
        // 0x537, bit 9 of the old value folding the divisor back in. The 15-bit word is then XORed
        // with 0x5412.
        uint32_t rem = data;
        for (int i = 0; i < 10; ++i)
            rem = (rem << 1) ^ ((rem >> 9) * 0x537);
        const uint32_t bits = ((data << 10) | rem) ^ 0x5412;
        auto bitAt = [&](int i) { return ((bits >> i) & 1) != 0; };
        // The first copy wraps the top-left finder. Bits 0..5 run down column 8, skipping timing
        // row 6, then (8, 7), (8, 8) and (7, 8), then bits 9..14 run leftwards along row 8 from
        // column 5.
        for (int i = 0; i <= 5; ++i)
            SetFunction(8, i, bitAt(i));
        SetFunction(8, 7, bitAt(6));
        SetFunction(8, 8, bitAt(7));
        SetFunction(7, 8, bitAt(8));
        for (int i = 9; i < 15; ++i)
            SetFunction(14 - i, 8, bitAt(i));
        // The second copy is split. Bits 0..7 run leftwards along row 8 from the right edge, and
        // bits 8..14 run down column 8 from row size - 7 to the bottom row.
        for (int i = 0; i < 8; ++i)
            SetFunction(FSize - 1 - i, 8, bitAt(i));
        for (int i = 8; i < 15; ++i)
            SetFunction(8, FSize - 15 + i, bitAt(i));
        // The module at (8, size - 8) is always dark and is reserved with the format areas.
        SetFunction(8, FSize - 8, true);
    }

    // Only the module colours are copied; the reserved flags stay with the matrix.
    TQrCode Finish(int version, int mask) const {
        TQrCode code;
        code.version = version;
        code.mask = mask;
        code.size = FSize;
        code.dark = FDark;
        return code;
    }

  private:
    // Values above 6 all take the last pattern; EncodeQr passes only 0..7.
    static bool MaskBit(int mask, int x, int y) {
        switch (mask) {
        case 0:
            return (x + y) % 2 == 0;
        case 1:
            return y % 2 == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (x + y) % 3 == 0;
        case 4:
            return (x / 3 + y / 2) % 2 == 0;
        case 5:
            return x * y % 2 + x * y % 3 == 0;
        case 6:
            return (x * y % 2 + x * y % 3) % 2 == 0;
        default:
            return ((x + y) % 2 + x * y % 3) % 2 == 0;
        }
    }

    // Row-major, the same layout that TQrCode::Dark reads.
    size_t At(int x, int y) const { return static_cast<size_t>(y) * FSize + x; }
    bool Dark(int x, int y) const { return FDark[At(x, y)] != 0; }
    bool IsFunction(int x, int y) const { return FFunction[At(x, y)] != 0; }
    void Set(int x, int y, bool dark) { FDark[At(x, y)] = dark ? 1 : 0; }
    void SetFunction(int x, int y, bool dark) {
        Set(x, y, dark);
        FFunction[At(x, y)] = 1;
    }

    // A finder centred at (cx, cy) with its light separator, clipped to the symbol.
    void Finder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= FSize || y >= FSize)
                    continue;
                // Chebyshev rings: 0 and 1 form the dark 3 x 3 core, 2 is light, 3 is the dark
                // outer square and 4 the light separator. Ring modules outside the symbol are
                // skipped.
                const int ring = std::max(std::abs(dx), std::abs(dy));
                SetFunction(x, y, ring != 2 && ring != 4);
            }
    }

    void Alignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                SetFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    int FSize;
    std::vector<uint8_t> FDark;
    std::vector<uint8_t> FFunction;
};

} // namespace

TQrCode EncodeQr(std::string_view text, int mask) {
    int version = 1;
    // With capacities 14, 26, 42, 62 and 84, a 15-byte text moves to version 2.
    while (version <= 5 && text.size() > ByteCapacity(version))
        ++version;
    if (version > 5)
        throw TQrError("二维码内容过长");
    // Checked after the length, so a text that is too long reports that error whatever the mask.
    if (mask < -1 || mask > 7)
        throw TQrError("二维码掩码无效");

    TMatrix matrix(version);
    matrix.PlaceData(Codewords(text, version));

    int bestMask = mask;
    if (bestMask < 0) {
        int bestPenalty = std::numeric_limits<int>::max();
        for (int m = 0; m < 8; ++m) {
            // Each trial masks a fresh copy of the unmasked matrix; the strict < below keeps the
            // lowest mask number on a tie.
            TMatrix trial = matrix;
            trial.ApplyMask(m);
            trial.FormatBits(m);
            const int penalty = QrPenalty(trial.Finish(version, m));
            if (penalty < bestPenalty) {
                bestPenalty = penalty;
                bestMask = m;
            }
        }
    }
    matrix.ApplyMask(bestMask);
    matrix.FormatBits(bestMask);
    return matrix.Finish(version, bestMask);
}

int QrPenalty(const TQrCode& code) {
    const int n = code.size;
    int penalty = 0;
    // Rules 1 and 3 look at rows and columns alike.
    for (int pass = 0; pass < 2; ++pass) {
        for (int a = 0; a < n; ++a) {
            // Pass 0 reads row a along b, pass 1 reads column a.
            auto at = [&](int b) { return pass == 0 ? code.Dark(b, a) : code.Dark(a, b); };
            int run = 1;
            // b runs up to n so that a run reaching the edge is still scored; a run of 11 costs 3
            // + 11 - 5 = 9.
            for (int b = 1; b <= n; ++b) {
                if (b < n && at(b) == at(b - 1)) {
                    ++run;
                    continue;
                }
                if (run >= 5)
                    penalty += 3 + run - 5;
                run = 1;
            }
            // dark-light-dark-dark-dark-light-dark with four light modules on one side
            static constexpr std::array<bool, 11> kBefore{true, false, true,  true,  true, false,
                                                          true, false, false, false, false};
            static constexpr std::array<bool, 11> kAfter{false, false, false, false, true, false,
                                                         true,  true,  true,  false, true};
            // Every 11-module window matching either pattern costs 40, overlapping windows
            // included.
            for (int b = 0; b + 11 <= n; ++b) {
                bool before = true, after = true;
                for (int k = 0; k < 11; ++k) {
                    before = before && at(b + k) == kBefore[static_cast<size_t>(k)];
                    after = after && at(b + k) == kAfter[static_cast<size_t>(k)];
                }
                penalty += (before ? 40 : 0) + (after ? 40 : 0);
            }
        }
    }
    // Every 2 x 2 square of one colour costs 3, overlapping squares counted separately; an
    // all-light 11 x 11 has 100.
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const bool c = code.Dark(x, y);
            if (code.Dark(x + 1, y) == c && code.Dark(x, y + 1) == c &&
                code.Dark(x + 1, y + 1) == c)
                penalty += 3;
        }
    int darkCount = 0;
    for (uint8_t d : code.dark)
        darkCount += d;
    const int total = n * n;
    // Ten points for every full five per cent the dark share lies away from half.
    const int k = (std::abs(darkCount * 20 - total * 10) + total - 1) / total - 1;
    penalty += std::max(k, 0) * 10;
    return penalty;
}

TImage DrawQr(const TQrCode& code, int scale) {
    const int quiet = 4;
    // The quiet zone lies on both sides: version 1 at scale 4 gives (21 + 8) x 4 = 116 pixels.
    const int side = (code.size + 2 * quiet) * scale;
    TImage image{static_cast<uint32_t>(side), static_cast<uint32_t>(side),
                 std::vector<uint8_t>(static_cast<size_t>(side) * side * 4, 255)};
    for (int y = 0; y < code.size; ++y)
        for (int x = 0; x < code.size; ++x) {
            if (!code.Dark(x, y))
                continue;
            for (int py = 0; py < scale; ++py)
                for (int px = 0; px < scale; ++px) {
                    const size_t at = (static_cast<size_t>((y + quiet) * scale + py) * side +
                                       static_cast<size_t>((x + quiet) * scale + px)) *
                                      4;
                    image.rgba[at] = image.rgba[at + 1] = image.rgba[at + 2] = 0;
                }
        }
    return image;
}

} // namespace image
