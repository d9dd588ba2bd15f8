#include "adb/Sync.h"

#include <gtest/gtest.h>

namespace adb {
namespace {

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(SyncDecoder, FramesSplitAnywhereComeOutWhole) {
    auto stat = EncodeSyncFrame(kSyncStat, 0100644, Bytes(std::string("\x10\0\0\0\x20\0\0\0", 8)));
    auto stream =
        Concat({stat, EncodeSyncFrame(kSyncFail, 4, Bytes("nope")), EncodeSyncFrame(kSyncOkay, 0)});
    for (std::size_t piece : {std::size_t(1), std::size_t(3), stream.size()}) {
        TSyncDecoder d(TSyncDecoder::TSide::Host);
        std::vector<TSyncFrame> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            d.Feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            while (auto f = d.Next())
                frames.push_back(*f);
        }
        ASSERT_EQ(frames.size(), 3u) << piece;
        EXPECT_EQ(frames[0].id, kSyncStat);
        EXPECT_EQ(frames[0].arg, 0100644u);
        EXPECT_EQ(frames[0].size, 16u);
        EXPECT_EQ(frames[0].mtime, 32u);
        EXPECT_EQ(frames[1].id, kSyncFail);
        EXPECT_EQ(std::string(frames[1].data.begin(), frames[1].data.end()), "nope");
        EXPECT_EQ(frames[2].id, kSyncOkay);
        EXPECT_EQ(d.Buffered(), 0u);
    }
}

TEST(SyncDecoder, DeviceSideReadsRequests) {
    auto stream = Concat({EncodeSyncFrame(kSyncSend, 5, Bytes("/a,42")),
                          EncodeSyncFrame(kSyncData, 3, Bytes("xyz")),
                          EncodeSyncFrame(kSyncDone, 1234), EncodeSyncFrame(kSyncQuit, 0)});
    TSyncDecoder d(TSyncDecoder::TSide::Device);
    d.Feed(stream);
    std::vector<std::uint32_t> ids;
    while (auto f = d.Next())
        ids.push_back(f->id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{kSyncSend, kSyncData, kSyncDone, kSyncQuit}));
}

TEST(SyncDecoder, RefusesUnknownIdsAndImpossibleLengths) {
    struct TCase {
        TSyncDecoder::TSide side;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<TCase> cases = {
        {TSyncDecoder::TSide::Host, EncodeSyncFrame(SyncId("XXXX"), 0)},
        {TSyncDecoder::TSide::Host, EncodeSyncFrame(kSyncData, kSyncMaxData + 1)},
        {TSyncDecoder::TSide::Host, EncodeSyncFrame(kSyncFail, 0x7fffffff)},
        {TSyncDecoder::TSide::Device, EncodeSyncFrame(kSyncSend, 4096)},
        {TSyncDecoder::TSide::Device, EncodeSyncFrame(kSyncOkay, 0)},
    };
    for (const TCase& c : cases) {
        TSyncDecoder d(c.side);
        d.Feed(c.bytes);
        EXPECT_THROW(d.Next(), TProtocolError);
    }
}

} // namespace
} // namespace adb
