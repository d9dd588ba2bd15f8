#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace apk {

// Text conversions as Android's resource code performs them, so that every byte
// we print is the byte aapt prints, also for text that is not well-formed.

// UTF-8 from a string pool into UTF-16. Lead bytes decide the sequence length
// (0xC0-0xDF two, 0xE0-0xEF three, 0xF0-0xFF four, anything else one) and
// continuation bytes give their low six bits without being checked. Returns
// nothing when a sequence runs past the end.
std::optional<std::u16string> PoolUtf8ToUtf16(std::string_view utf8);

// UTF-16 into UTF-8: surrogate pairs are joined, lone surrogates are dropped.
std::string Utf16ToUtf8Lenient(std::u16string_view utf16);

} // namespace apk
