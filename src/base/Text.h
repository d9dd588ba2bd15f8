#pragma once
// Plain-ASCII text rules shared by every reader of tool output, manifests and
// settings: one definition of a blank, one trim, and comparisons in which A-Z equal
// a-z while every other byte stands for itself (markers and extensions are ASCII by
// definition; a UTF-8 or GBK byte never equals an ASCII letter).
#include <string>
#include <string_view>

namespace base {

// Space, tab, line feed, vertical tab, form feed and carriage return: what C's
// isspace calls blank in the "C" locale, so a CR of a Windows line end or a stray
// tab never ends up in a value.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiLowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

constexpr bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

constexpr bool EndsWithAsciiNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           EqualsAsciiNoCase(s.substr(s.size() - suffix.size()), suffix);
}

} // namespace base
