#include "apk/IconImage.h"

#include <gtest/gtest.h>

namespace apk {
namespace {

const std::string ZipDir = std::string(POMELUX_FIXTURES) + "/zip/";

// Of the other bitmaps of a resource, the nearest to the box, told from the headers.
TEST(IconImage, FindsTheBitmapTwinNearestTheBox) {
    const TZipReader zip(OpenFileForReading(ZipDir + "icons.zip"));
    const struct {
        const char* member;
        uint32_t box;
        const char* expected; // nullptr: none
    } cases[] = {
        {"res\\drawable-hdpi-v4\\ic_app.webp", 72,
         "res/drawable-xhdpi-v4/ic_app.png"}, // 80, not 144
        {"res\\drawable-hdpi-v4\\ic_app.webp", 140, "res/drawable-xxhdpi-v4/ic_app.png"},
        {"res\\drawable-hdpi-v4\\ic_app.webp", 1, "res/drawable-xhdpi-v4/ic_app.png"}, // not itself
        {"res\\mipmap-anydpi-v26\\ic_launcher.xml", 150, "res/mipmap-xxxhdpi-v4/ic_launcher.png"},
        {"res\\mipmap-anydpi-v26\\ic_launcher.xml", 2, "res/mipmap-xxhdpi-v4/ic_launcher.webp"},
        {"res\\drawable\\missing.xml", 72, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.box));
        const TZipReader::TEntry* twin = BestBitmapOfResource(zip, c.member, c.box);
        if (c.expected == nullptr) {
            EXPECT_EQ(twin, nullptr);
            continue;
        }
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->name, c.expected);
    }
}

} // namespace
} // namespace apk
