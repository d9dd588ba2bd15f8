#include "base/DisplayText.h"

#include "base/Utf.h"

#include <algorithm>

namespace base {
namespace {

constexpr std::string_view kEllipsis = "…";

bool IsHidden(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void AppendEscape(std::string& out, char32_t cp) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "<U+";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(cp >> shift) & 0xF];
    out += '>';
}
constexpr std::size_t kEscapeChars = 8; // "<U+202E>"

// The shown text and whether it was cut.
std::pair<std::string, bool> Display(std::string_view text, const TDisplayRule& rule) {
    std::pair<std::string, bool> result;
    std::string& out = result.first;
    out.reserve(std::min(text.size(), rule.maxChars * 4) + kEllipsis.size());
    std::size_t shown = 0; // characters written, an escape counted by its own
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t cp = NextCodePoint(text, i);
        // A line end is LF or CR LF, kept as it was written; the CR of a CR LF
        // counts with its LF.
        const bool crOfLineEnd =
            rule.lineBreaks && cp == '\r' && i < text.size() && text[i] == '\n';
        if (crOfLineEnd) {
            out += '\r';
            continue;
        }
        const bool lineEnd = rule.lineBreaks && cp == '\n';
        const bool hidden = !lineEnd && IsHidden(cp);
        const std::size_t width = hidden ? kEscapeChars : 1;
        if (shown + width > rule.maxChars) {
            if (!out.empty() && out.back() == '\r')
                out.pop_back(); // a CR whose LF is cut off
            out += kEllipsis;
            result.second = true;
            break;
        }
        shown += width;
        if (hidden)
            AppendEscape(out, cp);
        else if (cp == U'\uFFFD')
            AppendUtf8(out, cp); // a bad sequence, or the character itself
        else
            out.append(text.substr(start, i - start));
    }
    return result;
}

} // namespace

std::string DisplayText(std::string_view text, const TDisplayRule& rule) {
    return Display(text, rule).first;
}

bool IsCutForDisplay(std::string_view text, const TDisplayRule& rule) {
    return Display(text, rule).second;
}

} // namespace base
