#include "apk/AndroidText.h"

namespace apk {
namespace {

size_t SequenceLength(uint8_t lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF)
            return; // not a character on its own
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::optional<std::u16string> PoolUtf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const uint8_t lead = static_cast<uint8_t>(utf8[i]);
        const size_t len = SequenceLength(lead);
        if (len > utf8.size() - i)
            return std::nullopt;
        char32_t c;
        switch (len) {
        case 1:
            c = lead;
            break;
        case 2:
            c = lead & 0x1F;
            break;
        case 3:
            c = lead & 0x0F;
            break;
        default:
            c = lead & 0x07;
            break;
        }
        for (size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        if (c <= 0xFFFF) {
            out += static_cast<char16_t>(c);
        } else {
            const char32_t v = c - 0x10000;
            out += static_cast<char16_t>((v >> 10) + 0xD800);
            out += static_cast<char16_t>((v & 0x3FF) + 0xDC00);
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8Lenient(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if ((c & 0xFC00) == 0xD800 && i + 1 < utf16.size() && (utf16[i + 1] & 0xFC00) == 0xDC00) {
            c = ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00) + 0x10000;
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace apk
