/*
 * Tests the hand-over encoding against blocks written by hand, independently of the encoder. U32
 * and Block build those blocks, with the count passed apart from the paths so the two can
 * disagree. One test checks that good inputs encode to exactly the hand-built bytes and decode
 * back unchanged. The other two break one rule per case, for the encoder and then for the decoder,
 * and name each case in its what field so a failure says which rule let a bad input through.
 */
#include "app/HandOver.h"

#include <gtest/gtest.h>

using app::DecodeHandOver;
using app::EncodeHandOver;

namespace {

using TPaths = std::vector<std::string>;

// Writes little-endian bytes with its own loop rather than the encoder's helper, so a byte-order
// change on either side shows up as a mismatch.
std::string U32(std::uint32_t v) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

// A block written by hand, so that each rule can be broken on its own.
std::string Block(std::uint32_t magic, std::uint32_t version, std::uint32_t count,
                  const TPaths& paths) {
    // The count is written as given, not taken from paths.size(), so the cases below can claim
    // more or fewer paths than follow.
    std::string out = U32(magic) + U32(version) + U32(count);
    for (const std::string& p : paths)
        out += U32(static_cast<std::uint32_t>(p.size())) + p;
    return out;
}

// The well-formed block: the real magic and version, with a count equal to the number of paths.
std::string Block(const TPaths& paths) {
    return Block(app::kHandOverMagic, app::kHandOverVersion,
                 static_cast<std::uint32_t>(paths.size()), paths);
}

} // namespace

TEST(HandOver, PathsComeBackAsTheyWent) {
    // The second case mixes multi-byte UTF-8 text and spaces, so lengths must be counted in bytes,
    // not characters. The third sits exactly on the path-count bound.
    const TPaths cases[] = {
        {"D:\\a.apk"},
        {"D:\\下载\\我的 应用\\番茄助手 v1.2.apk", "E:\\游戏\\三国.xapk", "b.apks"},
        TPaths(app::kHandOverMaxPaths, "C:\\x.apk"),
        // Exactly the byte bound: one path filling all but the headers.
        {std::string(app::kHandOverMaxBytes - 16, 'a')},
    };
    for (const TPaths& paths : cases) {
        const auto block = EncodeHandOver(paths);
        ASSERT_TRUE(block.has_value()) << paths.size();
        // The layout is the one written down, read independently here.
        EXPECT_EQ(*block, Block(paths));
        EXPECT_EQ(DecodeHandOver(*block), paths);
    }
}

// For the "too large" case, 12 header bytes, 4 length bytes and kHandOverMaxBytes - 15 path bytes
// come to one byte over the bound.
TEST(HandOver, WhatCannotTravelIsNotEncoded) {
    const struct {
        const char* what;
        TPaths paths;
    } cases[] = {
        {"nothing", {}},
        {"an empty path", {"D:\\a.apk", ""}},
        {"a NUL inside", {std::string("D:\\a.apk\0.txt", 13)}},
        {"not UTF-8", {"D:\\\xC3(.apk"}},
        {"too many", TPaths(app::kHandOverMaxPaths + 1, "C:\\x.apk")},
        {"too large", {std::string(app::kHandOverMaxBytes - 15, 'a')}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeHandOver(c.paths), std::nullopt) << c.what;
}

// Case walk-through for "count past the data": count 3 with two 12-byte records leaves 24 bytes,
// and 24 / 5 = 4 passes the early check. The block fails only when the third length cannot be
// read. "count above the bound" is refused on the count alone, before its 1001 records are looked
// at.
TEST(HandOver, MalformedBlocksAreRefused) {
    const std::uint32_t M = app::kHandOverMagic, V = app::kHandOverVersion;
    const std::string good = Block({"D:\\a.apk", "D:\\b.apk"});
    const struct {
        const char* what;
        std::string block;
    } cases[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 11)},
        {"another magic", Block(M + 1, V, 1, {"D:\\a.apk"})},
        {"another version", Block(M, V + 1, 1, {"D:\\a.apk"})},
        {"no paths", Block(M, V, 0, {})},
        {"count above the bound", Block(M, V, 1001, TPaths(1001, "a"))},
        {"count past the data", Block(M, V, 3, {"D:\\a.apk", "D:\\b.apk"})},
        {"huge count", Block(M, V, 0xFFFFFFFF, {"D:\\a.apk"})},
        {"count short of the data", Block(M, V, 1, {"D:\\a.apk", "D:\\b.apk"})},
        {"length past the end", U32(M) + U32(V) + U32(1) + U32(9) + "D:\\a.apk"},
        {"huge length", U32(M) + U32(V) + U32(1) + U32(0xFFFFFFFF) + "D:\\a.apk"},
        {"last path cut short", good.substr(0, good.size() - 1)},
        {"a byte after the last path", good + "x"},
        {"an empty path", Block({"D:\\a.apk", ""})},
        {"a NUL inside", Block({std::string("D:\\a.apk\0x", 10)})},
        {"not UTF-8", Block({"D:\\\xFF.apk"})},
        {"larger than the bound", Block({std::string(app::kHandOverMaxBytes - 15, 'a')})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeHandOver(c.block), std::nullopt) << c.what;
    // Every shorter piece of a good block is refused too.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(DecodeHandOver(good.substr(0, n)), std::nullopt) << n;
    // The untouched block must still decode, so the refusals above come from each broken rule and
    // not from a bad base block.
    EXPECT_TRUE(DecodeHandOver(good).has_value());
}
