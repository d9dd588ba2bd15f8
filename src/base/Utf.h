#pragma once
#include <string>
#include <string_view>

namespace base {

// Inside the program every text is UTF-8; these convert at the edges.
// Invalid sequences become U+FFFD, so a conversion never fails.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Strict check: well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The code point at s[i], moving i past it; an invalid sequence (overlong, a
// surrogate, cut off, a stray byte) is U+FFFD and moves i by one byte.
char32_t NextCodePoint(std::string_view s, size_t& i);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);

} // namespace base
