#include "config/Gbk.h"

#include <array>
#include <cstdint>
#include <memory>

#include "base/Utf.h"

namespace config {
namespace {

#include "config/GbkTable.inc"

constexpr char32_t kReplacement = 0xFFFD;

constexpr std::uint16_t HexDigit(char c) {
    return static_cast<std::uint16_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

// The table is committed as hex text to keep the generated file small and
// diffable; it is unpacked at compile time, so there is no start-up cost.
constexpr std::array<std::uint16_t, kGbkCells> UnpackTable() {
    std::array<std::uint16_t, kGbkCells> cells{};
    for (int i = 0; i < kGbkCells; ++i) {
        const char* h = kGbkTableHex + 4 * i;
        cells[i] = static_cast<std::uint16_t>(HexDigit(h[0]) << 12 | HexDigit(h[1]) << 8 |
                                              HexDigit(h[2]) << 4 | HexDigit(h[3]));
    }
    return cells;
}

constexpr std::array<std::uint16_t, kGbkCells> kDecode = UnpackTable();
static_assert(sizeof(kGbkTableHex) == 4 * kGbkCells + 1);

bool IsLead(unsigned char b) {
    return b >= kGbkLeadFirst && b <= 0xFE;
}

bool IsTrail(unsigned char b) {
    return b >= kGbkTrailFirst && b <= 0xFE && b != 0x7F;
}

// Unicode (BMP only: every GBK character is in it) to GBK code; 0 = none.
// ASCII maps to itself and needs no entry.
const std::array<std::uint16_t, 0x10000>& EncodeTable() {
    static const auto table = [] {
        auto t = std::make_unique<std::array<std::uint16_t, 0x10000>>();
        t->fill(0);
        (*t)[0x20AC] = 0x80;
        for (int i = 0; i < kGbkCells; ++i)
            if (kDecode[i] != 0)
                (*t)[kDecode[i]] =
                    static_cast<std::uint16_t>((kGbkLeadFirst + i / kGbkTrailCount) << 8 |
                                               (kGbkTrailFirst + i % kGbkTrailCount));
        return t;
    }();
    return *table;
}

} // namespace

TDecodedChar DecodeGbkChar(std::string_view gbk, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(gbk[pos]);
    if (b0 < 0x80)
        return {b0, 1};
    if (b0 == 0x80)
        return {0x20AC, 1};
    // A lead byte followed by something that cannot trail it is one bad byte;
    // the next byte is read again on its own, so a broken character never
    // swallows the line end or the ASCII that follows it.
    if (!IsLead(b0) || pos + 1 >= gbk.size())
        return {kReplacement, 1};
    const auto b1 = static_cast<unsigned char>(gbk[pos + 1]);
    if (!IsTrail(b1))
        return {kReplacement, 1};
    const std::uint16_t cp = kDecode[(b0 - kGbkLeadFirst) * kGbkTrailCount + (b1 - kGbkTrailFirst)];
    return {cp != 0 ? char32_t{cp} : kReplacement, 2};
}

TDecodedChar DecodeUtf8Char(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    if (len > s.size() - pos)
        return {kReplacement, 1};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80)
            return {kReplacement, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {kReplacement, 1};
    return {cp, len};
}

std::string GbkToUtf8(std::string_view gbk) {
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    for (std::size_t i = 0; i < gbk.size();) {
        const TDecodedChar c = DecodeGbkChar(gbk, i);
        base::AppendUtf8(out, c.codePoint);
        i += c.length;
    }
    return out;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
    const auto& table = EncodeTable();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const TDecodedChar c = DecodeUtf8Char(utf8, i);
        const char32_t cp = c.codePoint;
        i += c.length;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const std::uint16_t code = cp < 0x10000 ? table[cp] : 0;
        if (code == 0)
            return std::nullopt;
        if (code > 0xFF)
            out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
    }
    return out;
}

} // namespace config
