#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// Code page 936 (GBK) as Windows defines it, independent of the system's code page.
// Bytes that are not GBK become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// nullopt when a character has no GBK form (or the input is not valid UTF-8).
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// One decoding step: the character at text[pos] and how many bytes it takes.
// A bad sequence is U+FFFD over one byte (GBK: one or two, see Gbk.cpp).
struct TDecodedChar {
    char32_t codePoint;
    std::size_t length;
};
TDecodedChar DecodeGbkChar(std::string_view gbk, std::size_t pos);
TDecodedChar DecodeUtf8Char(std::string_view utf8, std::size_t pos);

} // namespace config
