/*
 * Builds and parses the block of paths a second start hands to the open window. EncodeHandOver
 * checks every path and both bounds before writing anything, then writes three little-endian
 * 32-bit header words and one length-prefixed record per path. DecodeHandOver walks the same
 * layout with TakeU32, which moves the view forward, and gives nothing at the first broken rule,
 * trailing bytes included. IsAcceptablePath is the one path rule on both sides, so whatever the
 * encoder refuses, the decoder refuses too.
 */
#include "app/HandOver.h"

#include "base/ByteOrder.h"
#include "base/Utf.h"

namespace app {

namespace {

// Low byte first, so 0x01020304 goes out as 04 03 02 01, the order base::LoadLe32 reads back.
void PutU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Reads a 32-bit value and moves past it; false when fewer than four bytes are left.
bool TakeU32(std::string_view& in, std::uint32_t& value) {
    if (in.size() < 4)
        return false;
    value = base::LoadLe32(reinterpret_cast<const std::uint8_t*>(in.data()));
    in.remove_prefix(4);
    return true;
}

bool IsAcceptablePath(std::string_view path) {
    return !path.empty() && path.find('\0') == std::string_view::npos && base::IsValidUtf8(path);
}

} // namespace

std::optional<std::string> EncodeHandOver(const std::vector<std::string>& paths) {
    if (paths.empty() || paths.size() > kHandOverMaxPaths)
        return std::nullopt;
    // Twelve bytes are the three header words, and each path adds four for its length. A single
    // path of kHandOverMaxBytes - 16 bytes reaches exactly the bound; one byte more is refused
    // before any memory is taken.
    std::size_t size = 12;
    for (const std::string& path : paths) {
        if (!IsAcceptablePath(path))
            return std::nullopt;
        size += 4 + path.size();
        if (size > kHandOverMaxBytes)
            return std::nullopt;
    }
    std::string block;
    block.reserve(size);
    PutU32(block, kHandOverMagic);
    PutU32(block, kHandOverVersion);
    // The cast cannot drop bits, since the count was checked against kHandOverMaxPaths above.
    PutU32(block, static_cast<std::uint32_t>(paths.size()));
    for (const std::string& path : paths) {
        PutU32(block, static_cast<std::uint32_t>(path.size()));
        block += path;
    }
    return block;
}

std::optional<std::vector<std::string>> DecodeHandOver(std::string_view block) {
    if (block.size() > kHandOverMaxBytes)
        return std::nullopt;
    std::uint32_t magic = 0, version = 0, count = 0;
    if (!TakeU32(block, magic) || magic != kHandOverMagic || !TakeU32(block, version) ||
        version != kHandOverVersion || !TakeU32(block, count) || count == 0 ||
        count > kHandOverMaxPaths)
        return std::nullopt;
    // Each path takes at least five bytes: a count that the rest cannot hold is
    // refused before anything is reserved for it.
    if (block.size() / 5 < count)
        return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        // The length is checked before substr, because substr would quietly shorten an oversized
        // length such as 0xFFFFFFFF instead of failing.
        if (!TakeU32(block, length) || length > block.size())
            return std::nullopt;
        const std::string_view path = block.substr(0, length);
        if (!IsAcceptablePath(path))
            return std::nullopt;
        paths.emplace_back(path);
        block.remove_prefix(length);
    }
    // Bytes left after the counted paths mean the count falls short of the data.
    if (!block.empty())
        return std::nullopt;
    return paths;
}

} // namespace app
