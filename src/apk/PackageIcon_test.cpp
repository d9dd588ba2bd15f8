#include "apk/PackageIcon.h"

#include "ImageCompare.h"

#include "apk/Badging.h"
#include "apk/FileSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace apk {
namespace {

using testimages::Compare;
using testimages::ReadPng;
using testimages::TDifference;

const std::string Fixtures = std::string(POMELUX_FIXTURES) + "/";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the window does: the badging's icons, the one for the box, drawn for the box.
TPackageIcon IconOf(const std::string& apk, const std::string& badgingText, uint32_t boxSide) {
    const TBadging badging = ParseBadging(base::SplitString(badgingText, "\n"));
    const std::string appIcon = badging.icons.empty() ? "" : badging.icons.back().member;
    const uint32_t density = IconDensityForBox(boxSide);
    const std::string member = ChooseIconMember(badging.iconsByDensity, appIcon, density);
    return LoadPackageIcon(Fixtures + "apk/" + apk, member, boxSide, density);
}

TEST(PackageIcon, TheBoxSizeGivesTheDensity) {
    EXPECT_EQ(IconDensityForBox(48), 160u);
    EXPECT_EQ(IconDensityForBox(72), 240u);  // 96 dpi
    EXPECT_EQ(IconDensityForBox(108), 360u); // 144 dpi
    EXPECT_EQ(IconDensityForBox(144), 480u); // 192 dpi
}

TEST(PackageIcon, ChoosesTheDensityAtOrNearestAboveTheBox) {
    const std::map<uint32_t, std::string> full = {
        {160, "m"}, {240, "h"}, {320, "x"}, {480, "xx"}, {65534, "any"}};
    const std::map<uint32_t, std::string> low = {{120, "l"}, {160, "m"}, {65535, "none"}};
    const std::map<uint32_t, std::string> anyOnly = {{65534, "any"}};
    struct TCase {
        const std::map<uint32_t, std::string>* icons;
        uint32_t density;
        const char* expected;
    } cases[] = {
        {&full, 240, "h"}, {&full, 200, "h"}, {&full, 360, "xx"},     {&full, 640, "xx"},
        {&full, 100, "m"}, {&low, 240, "m"},  {&anyOnly, 240, "any"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.density);
        EXPECT_EQ(ChooseIconMember(*c.icons, "app", c.density), c.expected);
    }
    EXPECT_EQ(ChooseIconMember({}, "app", 240), "app");
    EXPECT_EQ(ChooseIconMember({}, "", 240), "");
}

// Each fixture package at the box of 96 dpi (72 px) and 144 dpi (108 px), against the
// pixels that rsvg-convert, ImageMagick and dwebp made of it (scripts/make-icon-fixtures).
// The drawn forms fill the box; bitmaps keep their own size. Measured max / mean per
// premultiplied channel (the drawings differ at anti-aliased edges only):
//   adaptive vector 72: 15 / 0.25, 108: 28 / 0.21; adaptive bitmap 72: 15 / 0.32,
//   108: 28 / 0.24; plain vector 72: 19 / 0.19, 108: 23 / 0.13; WebP: 0 / 0.
TEST(PackageIcon, ShowsEachFixtureAsTheReferenceToolsDo) {
    struct TCase {
        const char* package;
        uint32_t box;
        const char* expected; // in tests/fixtures/icons
        uint32_t side;
        double maxMean;
        int maxDifference;
    } cases[] = {
        {"icon_adaptive_vector", 72, "icon_adaptive_vector.72.png", 72, 0.35, 40},
        {"icon_adaptive_vector", 108, "icon_adaptive_vector.108.png", 108, 0.35, 40},
        {"icon_adaptive_bitmap", 72, "icon_adaptive_bitmap.72.png", 72, 0.4, 40},
        {"icon_adaptive_bitmap", 108, "icon_adaptive_bitmap.108.png", 108, 0.4, 40},
        {"icon_vector", 72, "icon_vector.72.png", 72, 0.35, 40},
        {"icon_vector", 108, "icon_vector.108.png", 108, 0.35, 40},
        // hdpi (240) for the 72 box; for 108 (360) nothing above, so xhdpi (320).
        {"icon_webp", 72, "icon_webp.hdpi.png", 72, 0, 0},
        {"icon_webp", 108, "icon_webp.xhdpi.png", 96, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        const TPackageIcon icon =
            IconOf(c.package + std::string(".apk"),
                   ReadFile(Fixtures + "apk/" + c.package + ".badging.txt"), c.box);
        EXPECT_EQ(icon.problem, TIconProblem::None);
        ASSERT_TRUE(icon.image);
        const image::TImage expected = ReadPng(Fixtures + "icons/" + c.expected);
        ASSERT_EQ(expected.width, c.side);
        ASSERT_EQ(icon.image->width, c.side);
        ASSERT_EQ(icon.image->height, c.side);
        const TDifference d = Compare(*icon.image, expected);
        std::printf("%-30s max %3d mean %.3f\n", c.expected, d.max, d.mean);
        EXPECT_LE(d.mean, c.maxMean);
        EXPECT_LE(d.max, c.maxDifference);
    }
}

// No icon is no problem; a drawing that fails (a reference cycle) silently shows the
// bitmap of the same resource (72 px of grey 128); damage and size are reported, with
// nothing allocated for an image above the limit.
TEST(PackageIcon, FallsBackSilentlyAndReportsDamage) {
    struct TCase {
        const char* apk;
        const char* badging;
        TIconProblem problem;
        uint32_t side; // 0: no image
    } cases[] = {
        {"icon_none.apk", "icon_none.badging.txt", TIconProblem::None, 0},
        {"bare.apk", "bare.badging.txt", TIconProblem::None, 0},
        {"icon_cycle.apk", "icon_cycle.badging.txt", TIconProblem::None, 72},
        {"zh_label.apk", "zh_label.badging.txt", TIconProblem::None, 72}, // the hdpi PNG
        {"hostile/icon_badcrc.apk", "hostile/icon_badcrc.badging.txt", TIconProblem::Damaged, 0},
        {"hostile/icon_cut.apk", "hostile/icon_cut.badging.txt", TIconProblem::Damaged, 0},
        {"hostile/icon_wide.apk", "hostile/icon_wide.badging.txt", TIconProblem::TooLarge, 0},
        {"hostile/icon_huge.apk", "hostile/icon_huge.badging.txt", TIconProblem::TooLarge, 0},
        {"hostile/icon_bomb.apk", "hostile/icon_bomb.badging.txt", TIconProblem::TooLarge, 0},
        {"hostile/icon_4096.apk", "hostile/icon_4096.badging.txt", TIconProblem::None, 72},
        {"bad/not_a_zip.apk", "hostile/icon_badcrc.badging.txt", TIconProblem::Damaged, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.apk);
        const TPackageIcon icon = IconOf(c.apk, ReadFile(Fixtures + "apk/" + c.badging), 72);
        EXPECT_EQ(icon.problem, c.problem);
        ASSERT_EQ(icon.image.has_value(), c.side != 0);
        if (icon.image) {
            EXPECT_EQ(icon.image->width, c.side);
        }
    }
    const TPackageIcon cycle =
        IconOf("icon_cycle.apk", ReadFile(Fixtures + "apk/icon_cycle.badging.txt"), 72);
    ASSERT_TRUE(cycle.image);
    EXPECT_EQ(cycle.image->rgba[(36 * 72 + 36) * 4], 128);
}

// A bitmap larger than the box is scaled down whole: the four quarters of the 192 px
// icon stay in their places at 72 and 108 px.
TEST(PackageIcon, ScalesALargeBitmapDownWhole) {
    for (const uint32_t box : {72u, 108u}) {
        SCOPED_TRACE(box);
        const TPackageIcon icon = IconOf(
            "hostile/icon_192.apk", ReadFile(Fixtures + "apk/hostile/icon_192.badging.txt"), box);
        ASSERT_TRUE(icon.image);
        ASSERT_EQ(icon.image->width, box);
        ASSERT_EQ(icon.image->height, box);
        const auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = icon.image->rgba.data() + (static_cast<size_t>(y) * box + x) * 4;
            return std::array<int, 4>{p[0], p[1], p[2], p[3]};
        };
        const uint32_t q = box / 4, r = box * 3 / 4;
        EXPECT_EQ(at(q, q), (std::array<int, 4>{255, 0, 0, 255}));
        EXPECT_EQ(at(r, q), (std::array<int, 4>{0, 255, 0, 255}));
        EXPECT_EQ(at(q, r), (std::array<int, 4>{0, 0, 255, 255}));
        EXPECT_EQ(at(r, r), (std::array<int, 4>{255, 255, 0, 255}));
    }
}

} // namespace
} // namespace apk
