#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string Base64Encode(std::span<const std::uint8_t> data);

// Decodes base64 text; blanks and line breaks anywhere are skipped (PEM bodies).
// Returns nothing when a character is outside the alphabet or the padding is wrong.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

} // namespace adb
