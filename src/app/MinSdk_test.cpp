/*
 * Tests reading the minimum level from badging lines and the refusal texts, including a level past
 * the version table.
 */
#include "app/MinSdk.h"

#include <gtest/gtest.h>

using namespace app;

std::optional<int> MinSdkOf(const base::TStringList& badgingLines) {
    return PackageMinSdk(apk::ParseBadging(badgingLines).fields);
}

TEST(MinSdk, PackageMinimumFromBadging) {
    EXPECT_EQ(MinSdkOf({"package: name='a'", "sdkVersion:'26'", "targetSdkVersion:'34'"}), 26);
    EXPECT_EQ(MinSdkOf({"sdkVersion:'8'", "sdkVersion:'21'"}), 21);
    // A code name in the last line gives nothing, despite the earlier number.
    EXPECT_EQ(MinSdkOf({"sdkVersion:'21'", "sdkVersion:'Q'"}), std::nullopt);
    EXPECT_EQ(MinSdkOf({"targetSdkVersion:'34'"}), std::nullopt);
    EXPECT_EQ(MinSdkOf({}), std::nullopt);
}

TEST(MinSdk, Refusals) {
    struct Case {
        int package, phone;
        std::optional<std::string> text;
    };
    // Only a package newer than the phone gets a text; equal levels pass.
    const Case cases[] = {
        {26, 25, "无法安装：此应用需要 Android 8.0 及以上，这部手机是 Android 7.1"},
        {34, 33, "无法安装：此应用需要 Android 14 及以上，这部手机是 Android 13"},
        {40, 36, "无法安装：此应用需要 Android（API 40） 及以上，这部手机是 Android 16"},
        {26, 26, std::nullopt},
        {21, 34, std::nullopt},
    };
    // The streamed levels label which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(MinSdkRefusal(c.package, c.phone), c.text) << c.package << " " << c.phone;
}
