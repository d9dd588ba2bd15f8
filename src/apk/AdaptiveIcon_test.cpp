#include "apk/AdaptiveIcon.h"

#include "ImageCompare.h"

#include "apk/ResourceTable.h"
#include "apk/ZipReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace apk {
namespace {

using testimages::Compare;
using testimages::ReadPng;
using testimages::TDifference;

const std::string Fixtures = std::string(POMELUX_FIXTURES) + "/";

struct TPackage {
    explicit TPackage(const std::string& name)
        : zip(OpenFileForReading(Fixtures + "apk/" + name + ".apk")) {
        if (const TZipReader::TEntry* arsc = zip.Find("resources.arsc"))
            table.Load(std::make_unique<TMemorySource>(zip.Extract(*arsc)));
    }
    TZipReader zip;
    TResourceTable table;
};

struct TIconCase {
    const char* package;
    const char* member;
    uint16_t density;
    uint32_t size;
    const char* expected; // in tests/fixtures/icons
    double maxMean;
    int maxDifference;
};

// The icons against what the reference tools made of the same drawings
// (scripts/make-icon-fixtures): rsvg-convert for the vectors, ImageMagick for the
// layers' scaling (box filter), composition and the squircle mask (itself drawn by
// rsvg-convert). Measured max / mean per premultiplied channel:
//   adaptive vector 72 px: 15 / 0.25, 108 px: 28 / 0.21 (edges of the mask, the
//     strokes and the clip; cairo samples 15 rows per pixel);
//   adaptive bitmap 72 px: 15 / 0.32, 108 px: 28 / 0.24 (ImageMagick's -scale and our
//     footprint averaging of the 216 px layers, and the mask's edge);
//   plain vector 72 px: 19 / 0.19, 108 px: 23 / 0.13.
TEST(AdaptiveIcon, DrawsEachFixtureAsTheReferenceToolsDo) {
    const TIconCase cases[] = {
        {"icon_adaptive_vector", "res/mipmap-anydpi-v26/ic_launcher.xml", 240, 72,
         "icon_adaptive_vector.72.png", 0.35, 40},
        {"icon_adaptive_vector", "res/mipmap-anydpi-v26/ic_launcher.xml", 320, 108,
         "icon_adaptive_vector.108.png", 0.35, 40},
        {"icon_adaptive_bitmap", "res/mipmap-anydpi-v26/ic_launcher.xml", 320, 72,
         "icon_adaptive_bitmap.72.png", 0.4, 40},
        {"icon_adaptive_bitmap", "res/mipmap-anydpi-v26/ic_launcher.xml", 320, 108,
         "icon_adaptive_bitmap.108.png", 0.4, 40},
        {"icon_vector", "res/drawable/ic_app.xml", 240, 72, "icon_vector.72.png", 0.35, 40},
        {"icon_vector", "res/drawable/ic_app.xml", 320, 108, "icon_vector.108.png", 0.35, 40},
    };
    for (const TIconCase& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        TPackage package(c.package);
        const TDrawableContext context =
            PackageDrawableContext(package.zip, package.table, c.density);
        const image::TImage image = RenderIconDrawable(context, c.member, c.size);
        const image::TImage expected = ReadPng(Fixtures + "icons/" + c.expected);
        ASSERT_EQ(image.width, expected.width);
        ASSERT_EQ(image.height, expected.height);
        const TDifference d = Compare(image, expected);
        std::printf("%-30s max %3d mean %.3f\n", c.expected, d.max, d.mean);
        EXPECT_LE(d.mean, c.maxMean);
        EXPECT_LE(d.max, c.maxDifference);
    }
}

// Cycles and chains of references end in a failure, at once.
TEST(AdaptiveIcon, RefusesCyclesAndDeepChains) {
    TPackage package("icon_cycle");
    const TDrawableContext context = PackageDrawableContext(package.zip, package.table, 240);
    for (const char* member : {"res/mipmap-anydpi-v26/ic_launcher.xml",
                               "res/mipmap-anydpi-v26/ic_self.xml", "res/drawable/deep1.xml",
                               "res/drawable/missing.xml", "res/mipmap-hdpi-v4/ic_launcher.xml"}) {
        SCOPED_TRACE(member);
        EXPECT_THROW(RenderIconDrawable(context, member, 72), std::exception);
    }
    // Three insets deep is fine, and each takes 10% off every side.
    const image::TImage image = RenderIconDrawable(context, "res/drawable/deep5.xml", 100);
    const auto alpha = [&](uint32_t x, uint32_t y) { return image.rgba[(y * 100 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(50, 50), 255);
    EXPECT_EQ(alpha(26, 50), 255); // 100 -> 80 -> 64 -> 51.2 px: from 24.4 to 75.6
    EXPECT_EQ(alpha(23, 50), 0);
    EXPECT_EQ(image.rgba[(50 * 100 + 50) * 4 + 1], 255);
}

// Bitmap layers go through the decoder given; a failing decoder fails the icon.
TEST(AdaptiveIcon, DecodesBitmapLayersThroughTheCallback) {
    TPackage package("icon_adaptive_bitmap");
    std::vector<std::string> asked;
    const TDrawableContext context = PackageDrawableContext(
        package.zip, package.table, 320,
        [&](std::string_view member, const std::vector<uint8_t>&) -> image::TImage {
            asked.emplace_back(member);
            throw image::TVectorError("no");
        });
    EXPECT_THROW(RenderIconDrawable(context, "res/mipmap-anydpi-v26/ic_launcher.xml", 72),
                 image::TVectorError);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "res/mipmap-xhdpi-v4/ic_launcher_background.png");
}

} // namespace
} // namespace apk
