#include "apk/FileSize.h"

#include <gtest/gtest.h>

TEST(FileSize, KilobytesUpToOneMegabyteThenMegabytes) {
    struct Case {
        uint64_t bytes;
        std::string chinese;  // thousands ",", decimals "."
        std::string european; // thousands ".", decimals ","
    };
    const Case cases[] = {
        {0, "0.0 K", "0,0 K"},
        {51, "0.0 K", "0,0 K"},
        {52, "0.1 K", "0,1 K"},
        {256, "0.3 K", "0,3 K"}, // exactly 0.25: the half goes up
        {1023, "1.0 K", "1,0 K"},
        {1024 * 999, "999.0 K", "999,0 K"},
        {1024 * 1000, "1,000.0 K", "1.000,0 K"},
        {1048576, "1,024.0 K", "1.024,0 K"},
        {1048577, "1.00 M", "1,00 M"},
        {5000000, "4.77 M", "4,77 M"},
        {5242880 + 5243, "5.01 M", "5,01 M"}, // 0.005000305 M rounds up
        {5242880 + 5242, "5.00 M", "5,00 M"},
        {1048576ull * 1536 + 5243, "1,536.01 M", "1.536,01 M"},
        {UINT64_MAX, "17,592,186,044,416.00 M", "17.592.186.044.416,00 M"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apk::FormatFileSize(c.bytes, ",", "."), c.chinese) << c.bytes;
        EXPECT_EQ(apk::FormatFileSize(c.bytes, ".", ","), c.european) << c.bytes;
    }
}

TEST(FileSize, SeparatorsMayBeLongerThanOneByte) {
    // French locales group with a (narrow) no-break space, which is two or three bytes in UTF-8.
    EXPECT_EQ(apk::FormatFileSize(1048576, "\u202F", ","), "1\u202F024,0 K");
    EXPECT_EQ(apk::FormatFileSize(1048576, "", "."), "1024.0 K");
}
