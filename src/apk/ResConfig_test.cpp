#include "apk/ResConfig.h"

#include <gtest/gtest.h>

namespace apk {
namespace {

TResConfig Locale(const char* tag) {
    TResConfig c;
    c.SetBcp47Locale(tag);
    return c;
}

TResConfig Density(uint16_t density) {
    TResConfig c;
    c.density = density;
    return c;
}

TEST(ResConfigTest, LocaleTagsSurviveTheRoundTrip) {
    for (const char* tag :
         {"", "de", "zh-CN", "sr-Latn", "es-419", "fil", "en-XA", "ar-u-nu-latn"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(Locale(tag).Bcp47Locale(), tag);
    }
    // The script of a tag without one is computed, and not part of the tag.
    const TResConfig zh = Locale("zh-TW");
    EXPECT_TRUE(zh.localeScriptWasComputed);
    EXPECT_EQ(std::string(zh.localeScript, 4), "Hant");
}

TEST(ResConfigTest, LocalesMatchByScriptWhenTheScriptIsKnown) {
    struct TCase {
        const char* resource;
        const char* request;
        bool match;
    } cases[] = {
        {"zh-HK", "zh-TW", true},  // both Traditional Chinese
        {"zh-CN", "zh-TW", false}, // Simplified against Traditional
        {"sr-Latn", "sr-RS", false}, {"sr", "sr-RS", true},
        {"en-XA", "en-US", false}, // a pseudo-locale serves only itself
        {"de", "fr", false},         {"", "fr", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.resource) + " for " + c.request);
        TResConfig resource;
        // Resource configurations come from the table: their script is not computed.
        if (*c.resource) {
            resource = Locale(c.resource);
            if (resource.localeScriptWasComputed) {
                resource.localeScriptWasComputed = false;
                std::fill(resource.localeScript, resource.localeScript + 4, '\0');
            }
        }
        EXPECT_EQ(resource.Match(Locale(c.request)), c.match);
    }
}

TEST(ResConfigTest, DensityPreference) {
    struct TCase {
        uint16_t requested, a, b, better;
    } cases[] = {
        {160, 160, 240, 160},       {160, 120, 240, 240}, // scaling down beats scaling up
        {240, 160, 320, 320},       {160, 0, 240, 0},     // no density counts as medium
        {160, 160, 0xFFFE, 0xFFFE}, // density-independent beats even an exact bucket
        {320, 0xFFFF, 160, 0xFFFF}, // nodpi is just a very high bucket
        {640, 480, 320, 480},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << ": " << c.a << " vs " << c.b);
        TResConfig request = Density(c.requested);
        const bool aBetter = Density(c.a).IsBetterThan(Density(c.b), request);
        const bool bBetter = Density(c.b).IsBetterThan(Density(c.a), request);
        EXPECT_EQ(aBetter, c.better == c.a);
        EXPECT_EQ(bBetter, c.better == c.b);
    }
}

TEST(ResConfigTest, NewerSdkVersionsDoNotMatchOlderDevices) {
    TResConfig v26;
    v26.sdkVersion = 26;
    TResConfig device;
    device.sdkVersion = 25;
    EXPECT_FALSE(v26.Match(device));
    device.sdkVersion = 10000;
    EXPECT_TRUE(v26.Match(device));
    EXPECT_TRUE(v26.IsBetterThan(TResConfig(), device));
}

} // namespace
} // namespace apk
