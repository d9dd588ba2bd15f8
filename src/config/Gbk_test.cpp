#include "config/Gbk.h"

#include <gtest/gtest.h>

#include "base/Utf.h"

namespace config {
namespace {

std::string Utf8Of(char32_t cp) {
    std::string s;
    base::AppendUtf8(s, cp);
    return s;
}

const std::string kBad = "\xEF\xBF\xBD"; // U+FFFD

struct TPair {
    const char* name;
    std::string gbk;
    std::string utf8;
};

// Characters where code page 936 differs from other GBK tables, from GB2312 or
// from Python's codec, plus plain cases.
const TPair kPairs[] = {
    {"ascii", "PermissionInfo.cfg=1", "PermissionInfo.cfg=1"},
    {"gb2312", "\xD6\xD0\xCE\xC4\xC8\xA8\xCF\xDE", "中文权限"},
    {"euro_single_byte", "\x80", "€"},
    {"middle_dot_and_em_dash", "\xA1\xA4\xA1\xAA", "·—"},
    {"fullwidth_yen", "\xA3\xA4", "￥"},
    {"gbk3_first", "\x81\x40", "丂"},
    {"trail_is_bracket", "\x81\x5D", "乚"},
    {"compatibility_ideograph", "\xFE\x4F", Utf8Of(0xFA29)},
    {"user_defined_first", "\xAA\xA1", Utf8Of(0xE000)},
    {"user_defined_f8", "\xF8\xA1", Utf8Of(0xE234)},
    {"user_defined_a1_row", "\xA1\x40", Utf8Of(0xE4C6)},
    {"unassigned_fe_row", "\xFE\x50", Utf8Of(0xE815)},
};

TEST(Gbk, DecodesAndEncodesAsCodePage936) {
    for (const TPair& p : kPairs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(GbkToUtf8(p.gbk), p.utf8);
        EXPECT_EQ(Utf8ToGbk(p.utf8), p.gbk);
    }
}

TEST(Gbk, EveryCharacterOfTheTableRoundTrips) {
    int characters = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = GbkToUtf8(gbk);
            if (utf8 == kBad)
                continue;
            ++characters;
            ASSERT_EQ(Utf8ToGbk(utf8), gbk) << std::hex << lead << trail;
        }
    // Windows maps every valid pair: 126 lead bytes by 190 trail bytes.
    EXPECT_EQ(characters, 126 * 190);
}

TEST(Gbk, BadBytesBecomeReplacementWithoutEatingWhatFollows) {
    const struct {
        const char* name;
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"ff",
         "a\xFF"
         "b",
         "a" + kBad + "b"},
        {"lead_at_end", "a\x81", "a" + kBad},
        {"lead_before_line_end", "\x81\r\nx", kBad + "\r\nx"},
        {"lead_before_ascii_digit",
         "\xD6"
         "1",
         kBad + "1"},
        {"lead_before_7f", "\xD6\x7F", kBad + "\x7F"},
        {"lead_before_ff", "\xD6\xFF", kBad + kBad},
        {"lead_before_blank", "\xD6 x", kBad + " x"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    }
}

TEST(Gbk, EncodingFailsForCharactersGbkLacks) {
    for (const std::string& utf8 :
         std::vector<std::string>{"😀", "한", "ok\xC3", kBad, "a\xED\xA0\x80"}) {
        SCOPED_TRACE(utf8);
        EXPECT_EQ(Utf8ToGbk(utf8), std::nullopt);
    }
}

} // namespace
} // namespace config
