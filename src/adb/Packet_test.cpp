#include "adb/Packet.h"
#include "adb/Transport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace adb {
namespace {

std::vector<std::uint8_t> Encode(std::uint32_t cmd, std::string_view payload, bool sum,
                                 std::uint32_t a0 = 1, std::uint32_t a1 = 2) {
    auto header = EncodeHeader(cmd, a0, a1, AsBytes(payload), sum);
    std::vector<std::uint8_t> out(header.size() + payload.size());
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
    return out;
}

TEST(Packet, RoundTripsWithAndWithoutSum) {
    for (bool sum : {true, false}) {
        auto bytes = Encode(kCmdWrte, "hello\xff", sum, 7, 9);
        EXPECT_EQ(bytes[16], sum ? (('h' + 'e' + 'l' + 'l' + 'o' + 0xff) & 0xff) : 0);
        TPacket p;
        EXPECT_EQ(DecodePacket(bytes, 4096, sum, p), bytes.size());
        EXPECT_EQ(p.command, kCmdWrte);
        EXPECT_EQ(p.arg0, 7u);
        EXPECT_EQ(p.arg1, 9u);
        EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), "hello\xff");
    }
}

TEST(Packet, HeaderLayoutIsLittleEndianWithMagic) {
    auto h = EncodeHeader(kCmdCnxn, 0x01000001, 0x100000, {}, true);
    const std::uint8_t expected[24] = {'C', 'N', 'X', 'N', 1, 0, 0, 1, 0,    0,    0x10, 0,
                                       0,   0,   0,   0,   0, 0, 0, 0, 0xbc, 0xb1, 0xa7, 0xb1};
    EXPECT_TRUE(std::equal(h.begin(), h.end(), expected));
}

TEST(Packet, RejectsWhatIsNotAdb) {
    auto good = Encode(kCmdOkay, "abc", true);
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool sumRequired;
        bool truncated; // TClosedError rather than TProtocolError
    };
    auto badMagic = good;
    badMagic[20] ^= 1;
    auto unknownCommand = Encode(0x41414141, "", true);
    auto tooLong = Encode(kCmdWrte, std::string(5000, 'x'), true);
    auto badSum = good;
    badSum[16] ^= 1;
    auto cut = good;
    cut.pop_back();
    std::vector<TCase> cases = {
        {"bad magic", badMagic, false, false},
        {"unknown command", unknownCommand, false, false},
        {"longer than max payload", tooLong, false, false},
        {"wrong sum on an old device", badSum, true, false},
        {"wrong non-zero sum on a new device", badSum, false, false},
        {"truncated payload", cut, false, true},
        {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 23), false,
         true},
    };
    for (const TCase& c : cases) {
        TPacket p;
        if (c.truncated)
            EXPECT_THROW(DecodePacket(c.bytes, 4096, c.sumRequired, p), TClosedError) << c.name;
        else
            EXPECT_THROW(DecodePacket(c.bytes, 4096, c.sumRequired, p), TProtocolError) << c.name;
    }
}

TEST(Packet, ZeroSumIsAcceptedOnlyWhenNotRequired) {
    auto bytes = Encode(kCmdWrte, "data", false);
    TPacket p;
    EXPECT_NO_THROW(DecodePacket(bytes, 4096, false, p));
    EXPECT_THROW(DecodePacket(bytes, 4096, true, p), TProtocolError);
}

TEST(Packet, CommandNames) {
    EXPECT_EQ(CommandName(kCmdClse), "CLSE");
    EXPECT_EQ(CommandName(0x12345678), "0x12345678");
}

} // namespace
} // namespace adb
