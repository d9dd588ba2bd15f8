#include "apk/StringPool.h"

#include <gtest/gtest.h>

namespace apk {
namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}

// A pool chunk holding `strings`, each given as its stored bytes (lengths,
// characters and terminator, as the packager writes them).
std::vector<uint8_t> Pool(bool utf8, const std::vector<std::vector<uint8_t>>& strings) {
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    for (const auto& s : strings) {
        offsets.push_back(static_cast<uint32_t>(data.size()));
        data.insert(data.end(), s.begin(), s.end());
    }
    while (data.size() % 4 != 0)
        data.push_back(0);
    const uint32_t start = 28 + 4 * static_cast<uint32_t>(strings.size());
    std::vector<uint8_t> b;
    Put16(b, 0x0001);
    Put16(b, 28);
    Put32(b, start + static_cast<uint32_t>(data.size()));
    Put32(b, static_cast<uint32_t>(strings.size()));
    Put32(b, 0);
    Put32(b, utf8 ? 0x100 : 0);
    Put32(b, start);
    Put32(b, 0);
    for (const uint32_t o : offsets)
        Put32(b, o);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> Utf16(std::u16string s, bool terminate = true) {
    std::vector<uint8_t> b;
    Put16(b, static_cast<uint16_t>(s.size()));
    for (const char16_t c : s)
        Put16(b, c);
    if (terminate)
        Put16(b, 0);
    return b;
}

std::vector<uint8_t> Utf8(uint8_t u16len, const std::string& s) {
    std::vector<uint8_t> b = {u16len, static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
}

struct TLoaded {
    TMemorySource source;
    TStringPool pool;
    explicit TLoaded(std::vector<uint8_t> bytes) : source(std::move(bytes)) {
        EXPECT_TRUE(pool.Load(source, 0, source.Size()));
    }
    std::string At(uint32_t i) const {
        const std::string* s = pool.At(i);
        return s ? *s : "<none>";
    }
};

TEST(StringPoolTest, Utf16StringsBecomeUtf8) {
    const TLoaded p(Pool(false, {Utf16(u"Hi"), Utf16(u"\U0001F600!"),
                                 Utf16(u"a\xD800"
                                       u"b"),
                                 Utf16(u"x", false), Utf16(u"Hi")}));
    EXPECT_EQ(p.At(0), "Hi");
    EXPECT_EQ(p.At(1), "\xF0\x9F\x98\x80!");
    EXPECT_EQ(p.At(2), "ab");     // a lone surrogate is dropped
    EXPECT_EQ(p.At(3), "<none>"); // no terminator where the length says
    EXPECT_EQ(p.At(4), "Hi");
    EXPECT_EQ(p.At(5), "<none>");
}

TEST(StringPoolTest, Utf8StringsAreCheckedAgainstTheirUtf16Length) {
    const TLoaded p(
        Pool(true, {Utf8(2, "番茄"), Utf8(3, "番茄"), Utf8(3, std::string("a\0b", 3))}));
    EXPECT_EQ(p.At(0), "番茄");
    EXPECT_EQ(p.At(1), "<none>");
    EXPECT_EQ(p.At(2), "a"); // cut at the NUL, as aapt prints it
}

// Old packagers cut lengths above 0x7FFF to 15 bits; the string really ends at
// the terminator found at such a length.
TEST(StringPoolTest, Utf8LengthsCutTo15BitsAreFollowedToTheTerminator) {
    const std::string text(0x8001, 'a');
    std::vector<uint8_t> stored = {0x01, 0x01};
    stored.insert(stored.end(), text.begin(), text.end());
    stored.push_back(0);
    const TLoaded p(Pool(true, {stored}));
    EXPECT_EQ(p.At(0), text);
}

TEST(StringPoolTest, RejectsDamagedHeaders) {
    const std::vector<uint8_t> good = Pool(false, {Utf16(u"Hi")});
    const auto damaged = [&](size_t at, uint8_t value, size_t keep) {
        std::vector<uint8_t> b(good.begin(), good.begin() + keep);
        if (at < b.size())
            b[at] = value;
        TMemorySource source(std::move(b));
        TStringPool pool;
        return !pool.Load(source, 0, source.Size());
    };
    EXPECT_FALSE(damaged(99, 0, good.size()));
    EXPECT_TRUE(damaged(99, 0, 27));                       // shorter than a header
    EXPECT_TRUE(damaged(4, 0xFF, good.size()));            // chunk larger than the data
    EXPECT_TRUE(damaged(2, 8, good.size()));               // header smaller than a pool header
    EXPECT_TRUE(damaged(8, 0xFF, good.size()));            // more offsets than there is room for
    EXPECT_TRUE(damaged(good.size() - 1, 1, good.size())); // pool not terminated
}

} // namespace
} // namespace apk
