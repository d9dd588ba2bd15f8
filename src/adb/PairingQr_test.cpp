#include "adb/PairingQr.h"
#include "adb/SecureRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace adb {
namespace {

TEST(PairingQr, TextAsSettingsReadsIt) {
    EXPECT_EQ((TQrPairing{"pomeluxAb3", "Xy9"}.Text()), "WIFI:T:ADB;S:pomeluxAb3;P:Xy9;;");
}

TEST(PairingQr, FreshLettersAndDigitsEachTime) {
    const TQrPairing a = NewQrPairing(SecureRandom);
    const TQrPairing b = NewQrPairing(SecureRandom);
    EXPECT_NE(a.name, b.name);
    EXPECT_NE(a.password, b.password);
    for (const TQrPairing& p : {a, b}) {
        EXPECT_EQ(p.name.size(), 7 + kQrNameRandomChars);
        EXPECT_EQ(p.name.rfind("pomelux", 0), 0u);
        EXPECT_EQ(p.password.size(), kQrPasswordChars);
        for (char c : p.name + p.password)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    }
}

// Bytes 248..255 would favour the first eight characters; they are drawn again.
TEST(PairingQr, BytesAboveTheLastWholeRoundAreSkipped) {
    std::vector<std::uint8_t> script = {255, 248, 0, 61, 62, 247, 250};
    size_t at = 0;
    const TRandomBytes source = [&](std::span<std::uint8_t> out) {
        for (auto& b : out)
            b = at < script.size() ? script[at++] : 0;
    };
    EXPECT_EQ(RandomAlphanumeric(4, source), "A9A9");
}

TEST(PairingQr, EveryCharacterEquallyLikelyFromEvenBytes) {
    // A source that walks through all 256 byte values once per round.
    unsigned next = 0;
    const TRandomBytes source = [&](std::span<std::uint8_t> out) {
        for (auto& b : out)
            b = static_cast<std::uint8_t>(next++);
    };
    std::map<char, int> counts;
    for (char c : RandomAlphanumeric(62 * 4 * 3, source))
        ++counts[c];
    ASSERT_EQ(counts.size(), 62u);
    for (const auto& [c, n] : counts)
        EXPECT_EQ(n, 12) << c;
}

} // namespace
} // namespace adb
