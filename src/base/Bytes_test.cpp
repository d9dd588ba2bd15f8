#include "base/ByteOrder.h"
#include "base/ScopeExit.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace base {
namespace {

TEST(ByteOrder, ReadsBothOrdersWhateverTheHighBits) {
    const uint8_t bytes[] = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(LoadLe16(bytes), 0x8201u);
    EXPECT_EQ(LoadLe24(bytes), 0x038201u);
    EXPECT_EQ(LoadLe24(bytes + 1), 0xF40382u);
    EXPECT_EQ(LoadLe32(bytes), 0xF4038201u);
    EXPECT_EQ(LoadLe64(bytes), 0x88070605F4038201ull);
    EXPECT_EQ(LoadBe16(bytes), 0x0182u);
    EXPECT_EQ(LoadBe32(bytes), 0x018203F4u);
}

TEST(ScopeExit, RunsOnReturnAndOnThrowUnlessReleased) {
    int runs = 0;
    {
        auto guard = ScopeExit([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    try {
        auto guard = ScopeExit([&] { ++runs; });
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 2);
    {
        auto guard = ScopeExit([&] { ++runs; });
        guard.Release();
    }
    EXPECT_EQ(runs, 2);
}

TEST(Ascii, OnlyAToZFoldAndLengthsMustMatch) {
    EXPECT_TRUE(EqualsAsciiNoCase("ErRoR:", "error:"));
    EXPECT_TRUE(EqualsAsciiNoCase("", ""));
    EXPECT_FALSE(EqualsAsciiNoCase("error", "error:"));
    EXPECT_FALSE(EqualsAsciiNoCase("\xC3\x89", "\xC3\xA9")); // É and é are other bytes
    EXPECT_FALSE(EqualsAsciiNoCase("[", "{"));               // '[' + 32 is '{', not a letter
}

} // namespace
} // namespace base
