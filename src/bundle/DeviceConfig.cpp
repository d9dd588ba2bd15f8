/*
 * Turns what getprop and wm density print into values for a TDeviceConfig. Each parser trims
 * blanks and line ends, and returns an empty list, an empty string or 0 when the text is not
 * plausible, so shell error text never passes as a value. ParsePlainNumber is the shared digit
 * reader behind the density and number parsers.
 */
#include "bundle/DeviceConfig.h"
#include "base/Text.h"

#include <algorithm>

namespace bundle {
namespace {

bool IsAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Accepts at most five digits after trimming, so the result stays within 0..99999 and cannot
// overflow; a sign, an inner blank or empty text gives 0, the same as a literal 0.
int ParsePlainNumber(std::string_view s) {
    s = base::Trim(s);
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), IsDigit))
        return 0;
    int n = 0;
    for (char c : s)
        n = n * 10 + (c - '0');
    return n;
}

} // namespace

std::vector<std::string> ParseAbiList(std::string_view getpropOutput) {
    std::vector<std::string> abis;
    // Items run between commas; the last item has no comma, so rest becomes empty and the loop
    // ends.
    std::string_view rest = base::Trim(getpropOutput);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = base::Trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty())
            continue;
        const bool plain = std::all_of(item.begin(), item.end(), [](char c) {
            return IsAsciiLower(c) || IsDigit(c) || c == '-' || c == '_';
        });
        if (!plain)
            return {}; // an error message, not a list
        // The first occurrence keeps its place, so " x86_64 , x86,,arm64-v8a,x86" keeps x86
        // second.
        if (std::find(abis.begin(), abis.end(), item) == abis.end())
            abis.emplace_back(item);
    }
    return abis;
}

// Only lines with a colon count, and the key before the colon must match exactly. The last line
// for each key wins, and the override is preferred whatever the order of the lines.
int ParseWmDensity(std::string_view output) {
    int physical = 0;
    int override = 0;
    std::string_view rest = output;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = base::Trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = base::Trim(line.substr(0, colon));
        const int value = ParsePlainNumber(line.substr(colon + 1));
        if (key == "Physical density")
            physical = value;
        else if (key == "Override density")
            override = value;
    }
    const int density = override != 0 ? override : physical;
    // Values outside 60..2000, including the 0 from an unparsable number, mean unknown, so
    // "Physical density: 99999" gives 0.
    return density >= 60 && density <= 2000 ? density : 0;
}

int ParseNumberProperty(std::string_view getpropOutput) {
    return ParsePlainNumber(getpropOutput);
}

std::string ParseLocaleProperty(std::string_view getpropOutput) {
    const std::string_view text = base::Trim(getpropOutput);
    // Text longer than 64 characters is refused before any subtag is read.
    if (text.empty() || text.size() > 64)
        return {};
    // Subtags of letters and digits, 1 to 8 long, joined by "-" (or "_" in old values);
    // the first one is the language of 2 to 3 letters.
    std::string tag;
    size_t start = 0;
    bool first = true;
    // The loop condition lets a separator at the very end produce one more, empty subtag, which is
    // refused; reaching the end of the text breaks out after the last subtag.
    while (start <= text.size()) {
        size_t end = text.find_first_of("-_", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view sub = text.substr(start, end - start);
        if (sub.empty() || sub.size() > 8)
            return {};
        for (char c : sub)
            if (!IsDigit(c) && !IsAsciiLower(base::AsciiLower(c)))
                return {};
        if (first && (sub.size() < 2 || sub.size() > 3 ||
                      !std::all_of(sub.begin(), sub.end(), [](char c) { return !IsDigit(c); })))
            return {};
        // Both separators become "-", which turns "zh_CN" into "zh-CN".
        if (!first)
            tag += '-';
        tag.append(sub);
        first = false;
        start = end + 1;
        if (end == text.size())
            break;
    }
    return tag;
}

// Cuts at the first separator, so a tag with none is all language; an empty tag gives an empty
// language.
std::string LanguageOfLocale(std::string_view tag) {
    const size_t end = tag.find_first_of("-_");
    std::string language(tag.substr(0, end));
    for (char& c : language)
        c = base::AsciiLower(c);
    if (language == "iw")
        return "he";
    if (language == "in")
        return "id";
    if (language == "ji")
        return "yi";
    return language;
}

} // namespace bundle
