#include "base/Utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsEveryPlane) {
    const std::string text = "APK 安装 \xF0\x9F\x98\x80 é";
    const auto wide = base::Utf8ToUtf16(text);
    EXPECT_EQ(wide.size(), 11u); // the emoji is a surrogate pair
    EXPECT_EQ(base::Utf16ToUtf8(wide), text);
}

TEST(Utf, ValidityTable) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"中", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\x80", false},         // overlong NUL
        {"\xED\xA0\x80", false},     // surrogate
        {"\xE4\xB8", false},         // cut off
        {"\x80", false},             // stray continuation
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf, BadBytesBecomeReplacementCharacters) {
    EXPECT_EQ(base::Utf8ToUtf16("a\xFF"
                                "b"),
              u"a\uFFFDb");
}
