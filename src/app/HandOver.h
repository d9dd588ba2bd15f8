#pragma once
// The packages a second start of the program hands to the window that is already
// open, as one block of bytes. The block comes from another process: decoding
// takes nothing on trust and refuses the whole block at the first fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The block's first four bytes; also the tag the message carries beside it.
inline constexpr std::uint32_t kHandOverMagic = 0x4F48'5850; // "PXHO" in file order
inline constexpr std::uint32_t kHandOverVersion = 1;
// More than a command line can hold (32767 UTF-16 units), with room to spare.
inline constexpr std::size_t kHandOverMaxPaths = 1000;
inline constexpr std::size_t kHandOverMaxBytes = 1 << 20;

// The layout, little-endian: magic, version, count (32 bits each), then for each
// path its length in bytes (32 bits) and its UTF-8 text, nothing after the last.
// Nothing when there is no path, or one is empty, holds a NUL or is not UTF-8,
// or when the block would pass the bounds above.
std::optional<std::string> EncodeHandOver(const std::vector<std::string>& paths);

// The paths of a block built as above; nothing when any of its rules is broken.
std::optional<std::vector<std::string>> DecodeHandOver(std::string_view block);

} // namespace app
