#include "apk/IconImage.h"

#include <gtest/gtest.h>

namespace apk {
namespace {

const std::string ZipDir = std::string(POMELUX_FIXTURES) + "/zip/";

TImage DecodeMember(const TZipReader& zip, const char* name) {
    const std::vector<uint8_t> bytes = zip.Extract(*zip.Find(name));
    return DecodeIconBitmap(bytes.data(), bytes.size());
}

// icons.zip: ic_launcher is XML (anydpi) and WebP (xxhdpi) with PNGs of 48, 96 and
// 192 px, beside 72 px PNGs of another type (drawable), another name (ic_launcher_round)
// and a nine-patch; ic_app is WebP with deflated PNGs of 144 and 80 px; ic_vector has
// no PNG at all. The WebPs are 1 x 1 and drawn as they are; an XML icon takes the
// nearest bitmap twin.
TEST(IconImage, TakesTheBitmapOrItsNearestTwin) {
    const TZipReader zip(OpenFileForReading(ZipDir + "icons.zip"));
    const struct {
        const char* member;
        const char* expectedPng; // nullptr: no image
    } cases[] = {
        {"res\\drawable-mdpi-v4\\plain.png", "res/drawable-mdpi-v4/plain.png"},
        {"RES\\Drawable-MDPI-v4\\PLAIN.png", "res/drawable-mdpi-v4/plain.png"},
        {"res\\mipmap-anydpi-v26\\ic_launcher.xml",
         "res/mipmap-mdpi-v4/ic_launcher.png"}, // 48 before 96
        {"res\\mipmap-xxhdpi-v4\\ic_launcher.webp", "res/mipmap-xxhdpi-v4/ic_launcher.webp"},
        {"res\\drawable-hdpi-v4\\ic_app.webp", "res/drawable-hdpi-v4/ic_app.webp"},
        {"res\\drawable\\ic_vector.xml", "res/drawable-hdpi-v4/ic_vector.webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const std::optional<TImage> image = LoadIconImage(zip, c.member);
        if (c.expectedPng == nullptr) {
            EXPECT_FALSE(image.has_value());
            continue;
        }
        ASSERT_TRUE(image.has_value());
        const TImage expected = DecodeMember(zip, c.expectedPng);
        EXPECT_EQ(image->width, expected.width);
        EXPECT_EQ(image->rgba, expected.rgba);
    }
}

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

TEST(IconImage, MissingOrDamagedIconsFail) {
    const TZipReader zip(OpenFileForReading(ZipDir + "icons.zip"));
    const std::string header = TPngInvalidHeader().what();
    const struct {
        const char* member;
        std::string message;
    } cases[] = {
        {"", header},
        {"  ", header},
        {"res\\drawable\\missing.png", header},
        {"res\\mipmap-anydpi-v26\\", header},
        {"res\\drawable-mdpi-v4\\damaged.png", TPngInvalidCrc().what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        try {
            LoadIconImage(zip, c.member);
            ADD_FAILURE() << "no failure";
        } catch (const TApkError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

} // namespace
} // namespace apk
