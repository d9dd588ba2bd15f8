#include "thumbs/Thumbnail.h"

#include "ImageCompare.h"
#include "TestFiles.h"

#include "apk/Badging.h"
#include "apk/PackageIcon.h"
#include "image/IconFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace thumbs {
namespace {

const std::string Fixtures = std::string(POMELUX_FIXTURES) + "/apk/";

apk::TBadging BadgingOf(const std::string& name) {
    return apk::ParseBadging(
        base::SplitString(testfiles::ReadWhole(Fixtures + name + ".badging.txt"), "\n"));
}

std::string Backslashed(std::string member) {
    std::replace(member.begin(), member.end(), '/', '\\');
    return member;
}

// What the window shows in a box of `side` pixels, from Debian's aapt's badging.
apk::TPackageIcon WindowIcon(const std::string& name, uint32_t side) {
    const apk::TBadging badging = BadgingOf(name);
    const std::string appIcon = badging.icons.empty() ? "" : badging.icons.back().member;
    const uint32_t density = apk::IconDensityForBox(side);
    return apk::LoadPackageIcon(Fixtures + name + ".apk",
                                apk::ChooseIconMember(badging.iconsByDensity, appIcon, density),
                                side, density);
}

image::TImage Thumbnail(const std::string& file, uint32_t side) {
    return PackageThumbnail(apk::OpenFileForReading(Fixtures + file), side,
                            std::chrono::steady_clock::now() + kThumbnailTimeLimit);
}

const char* const kPackages[] = {"adaptive",
                                 "emoji",
                                 "icon_adaptive_bitmap",
                                 "icon_adaptive_vector",
                                 "icon_cycle",
                                 "icon_vector",
                                 "icon_webp",
                                 "literal",
                                 "markers",
                                 "zh_label",
                                 "icon_none",
                                 "bare",
                                 "kitchen"};

// The icons a package names are those Debian's aapt lists for it, density by density.
TEST(Thumbnail, IconChoicesAreThoseAaptLists) {
    for (const char* name : kPackages) {
        SCOPED_TRACE(name);
        const apk::TBadging badging = BadgingOf(name);
        const apk::TZipReader zip(apk::OpenFileForReading(Fixtures + name + ".apk"));
        const TIconChoices choices = ReadIconChoices(zip);
        std::map<uint32_t, std::string> ours;
        for (const auto& [density, member] : choices.iconsByDensity)
            ours[density] = Backslashed(member);
        EXPECT_EQ(ours, badging.iconsByDensity);
        EXPECT_EQ(Backslashed(choices.applicationIcon),
                  badging.icons.empty() ? "" : badging.icons.back().member);
    }
}

// Each size Explorer asks for gets what the window's box of that size shows,
// filling the tile; a split package gets its base's icon.
TEST(Thumbnail, IsTheWindowsIconAtEachSize) {
    struct TCase {
        const char* file;
        const char* window; // the package whose window icon it is
    } cases[] = {{"icon_adaptive_vector.apk", "icon_adaptive_vector"},
                 {"icon_webp.apk", "icon_webp"},
                 {"icon_cycle.apk", "icon_cycle"}, // drawn from its bitmap, as the window does
                 {"zh_label.apk", "zh_label"},
                 {"thumbs/split.xapk", "zh_label"},
                 {"thumbs/split.apkm", "zh_label"}};
    for (const TCase& c : cases)
        for (const uint32_t side : {16u, 32u, 96u, 256u}) {
            SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(side));
            const apk::TPackageIcon window = WindowIcon(c.window, side);
            ASSERT_TRUE(window.image);
            const image::TImage image = Thumbnail(c.file, side);
            // The tile is filled: a bitmap smaller than it is scaled up.
            EXPECT_EQ(std::max(image.width, image.height), side);
            const image::TImage filled = image::ScaleUpToBox(*window.image, side);
            EXPECT_EQ(image.width, filled.width);
            EXPECT_EQ(image.height, filled.height);
            EXPECT_EQ(image.rgba, filled.rgba);
        }
}

// zh_label's best icon is its 96-pixel xhdpi bitmap: at 256 it fills the tile.
TEST(Thumbnail, ASmallBitmapIsScaledUpToTheTile) {
    const apk::TPackageIcon window = WindowIcon("zh_label", 256);
    ASSERT_TRUE(window.image);
    ASSERT_EQ(window.image->width, 96u);
    const image::TImage image = Thumbnail("zh_label.apk", 256);
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 256u);
}

TEST(Thumbnail, NoThumbnailWithoutAGoodIcon) {
    struct TCase {
        const char* file;
        TThumbnailFailure failure;
    } cases[] = {
        {"icon_none.apk", TThumbnailFailure::NoIcon},
        {"bare.apk", TThumbnailFailure::NoIcon},
        {"thumbs/badcrc.apk", TThumbnailFailure::Damaged},
        {"thumbs/cut.apk", TThumbnailFailure::Damaged},
        {"thumbs/wide.apk", TThumbnailFailure::TooLarge},
        {"thumbs/huge.apk", TThumbnailFailure::TooLarge},
        {"thumbs/bomb.apk", TThumbnailFailure::TooLarge},
        {"bad/not_a_zip.apk", TThumbnailFailure::Damaged},
        {"bad/cut_table.apk", TThumbnailFailure::Damaged},
        {"bad/cut_manifest.apk", TThumbnailFailure::Damaged},
        {"bad/no_manifest.apk", TThumbnailFailure::Damaged},
        {"hostile/icon_badcrc.apk", TThumbnailFailure::Damaged}, // an icon but no manifest
        {"../splits/split.xapk", TThumbnailFailure::NoIcon},     // a base without an icon
    };
    for (const TCase& c : cases)
        for (const uint32_t side : {32u, 256u}) {
            SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(side));
            try {
                Thumbnail(c.file, side);
                ADD_FAILURE() << "a thumbnail";
            } catch (const TThumbnailError& e) {
                EXPECT_EQ(e.Failure(), c.failure) << e.what();
            }
        }
}

// A file slower than the limit: reading stops at the first read past it, whatever
// the stage (the drawing's fall-back to a bitmap swallows failures on the way).
class TSlowFile final : public apk::IRandomAccessFile {
  public:
    explicit TSlowFile(std::unique_ptr<apk::IRandomAccessFile> file) : FFile(std::move(file)) {}
    uint64_t Size() const override { return FFile->Size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++Reads;
        FFile->ReadAt(offset, buffer, count);
    }
    mutable int Reads = 0;

  private:
    std::unique_ptr<apk::IRandomAccessFile> FFile;
};

TEST(Thumbnail, GivesUpAtTheTimeLimit) {
    for (const char* file : {"icon_adaptive_vector.apk", "thumbs/split.apkm"}) {
        SCOPED_TRACE(file);
        auto slow = std::make_shared<TSlowFile>(apk::OpenFileForReading(Fixtures + file));
        // Unhurried, it is drawn; it takes several reads.
        EXPECT_NO_THROW(PackageThumbnail(
            slow, 96, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        const int reads = slow->Reads;
        ASSERT_GT(reads, 3);
        slow->Reads = 0;
        try {
            PackageThumbnail(slow, 96,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(12));
            ADD_FAILURE() << "a thumbnail";
        } catch (const TThumbnailError& e) {
            EXPECT_EQ(e.Failure(), TThumbnailFailure::TimedOut) << e.what();
        }
        EXPECT_LT(slow->Reads, reads);
    }
}

} // namespace
} // namespace thumbs
