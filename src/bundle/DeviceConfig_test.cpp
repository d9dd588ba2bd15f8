/*
 * Feeds each parser typical command output, including CR LF line ends, stray blanks, repeats and
 * shell error text, and checks that bad input yields the empty or zero value that means unknown.
 */
#include "bundle/DeviceConfig.h"

#include <gtest/gtest.h>

namespace bundle {
namespace {

using TList = std::vector<std::string>;

TEST(DeviceConfig, AbiList) {
    EXPECT_EQ(ParseAbiList("arm64-v8a,armeabi-v7a,armeabi\r\n"),
              (TList{"arm64-v8a", "armeabi-v7a", "armeabi"}));
    EXPECT_EQ(ParseAbiList(" x86_64 , x86,,arm64-v8a,x86\n"),
              (TList{"x86_64", "x86", "arm64-v8a"}));
    EXPECT_EQ(ParseAbiList("\n"), TList{});
    // The error line holds '/', ':' and blanks, so the whole output is rejected instead of being
    // split into items.
    EXPECT_EQ(ParseAbiList("/system/bin/sh: getprop: not found"), TList{});
}

TEST(DeviceConfig, WmDensityPrefersTheOverride) {
    const struct {
        const char* output;
        int dpi;
    } cases[] = {
        {"Physical density: 440\n", 440},
        {"Physical density: 480\r\nOverride density: 400\r\n", 400},
        {"Override density: 360\nPhysical density: 420\n", 360},
        {"Physical density: 0\n", 0},
        {"Physical density: 99999\n", 0},
        {"Physical density: 4x0\n", 0},
        {"error: no devices/emulators found\n", 0},
        {"", 0},
    };
    // The cases include the override line before the physical one, and a density of 99999 that
    // parses but is out of range.
    for (const auto& c : cases)
        EXPECT_EQ(ParseWmDensity(c.output), c.dpi) << c.output;
}

TEST(DeviceConfig, NumberProperty) {
    EXPECT_EQ(ParseNumberProperty("480\r\n"), 480);
    EXPECT_EQ(ParseNumberProperty("34\n"), 34);
    EXPECT_EQ(ParseNumberProperty("\n"), 0);
    EXPECT_EQ(ParseNumberProperty("-1"), 0);
    // Seven digits are more than the five that ParsePlainNumber accepts.
    EXPECT_EQ(ParseNumberProperty("1234567"), 0);
}

TEST(DeviceConfig, LocaleProperty) {
    const struct {
        const char* value;
        const char* tag;
        const char* language;
    } cases[] = {
        {"zh-Hans-CN\n", "zh-Hans-CN", "zh"},
        {"en-US\r\n", "en-US", "en"},
        {"zh_CN", "zh-CN", "zh"},
        {"iw-IL", "iw-IL", "he"},
        {"in", "in", "id"},
        {"FR-fr", "FR-fr", "fr"},
        {"\n", "", ""},
        {"zh--CN", "", ""},
        {"z-CN", "", ""},
        {"12-CN", "", ""},
        {"zh-CN;rm -rf", "", ""},
    };
    // Every result also goes through LanguageOfLocale, so rejected values check that an empty tag
    // gives an empty language, and "iw" and "in" check the folding onto "he" and "id".
    for (const auto& c : cases) {
        const std::string tag = ParseLocaleProperty(c.value);
        EXPECT_EQ(tag, c.tag) << c.value;
        EXPECT_EQ(LanguageOfLocale(tag), c.language) << c.value;
    }
}

} // namespace
} // namespace bundle
