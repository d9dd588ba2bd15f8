#include "image/IconFit.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace image {
namespace {

TImage Solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
    TImage image{w, h, {}};
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    return image;
}

std::array<uint8_t, 4> Pixel(const TImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A PNG written by libpng.
std::vector<uint8_t> EncodePng(const TImage& image) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = image.width;
    info.height = image.height;
    info.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr));
    std::vector<uint8_t> png(size);
    EXPECT_TRUE(
        png_image_write_to_memory(&info, png.data(), &size, 0, image.rgba.data(), 0, nullptr));
    png.resize(size);
    return png;
}

// Signature and an intact header chunk, nothing else: all the decoder needs to refuse.
std::vector<uint8_t> HeaderOnly(uint32_t w, uint32_t h) {
    std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int shift : {24, 16, 8, 0})
            png.push_back(static_cast<uint8_t>(v >> shift));
    png.insert(png.end(), {8, 6, 0, 0, 0});
    const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
    for (int shift : {24, 16, 8, 0})
        png.push_back(static_cast<uint8_t>(crc >> shift));
    return png;
}

} // namespace

TEST(IconFit, Sizes) {
    const struct {
        uint32_t w, h, box, fittedW, fittedH;
    } cases[] = {
        {48, 48, 72, 48, 48},   {72, 72, 72, 72, 72},        {192, 192, 72, 72, 72},
        {200, 100, 72, 72, 36}, {100, 200, 72, 36, 72},      {4096, 1, 72, 72, 1},
        {1, 4096, 72, 1, 72},   {4096, 4096, 144, 144, 144}, {73, 72, 72, 72, 71},
    };
    for (const auto& c : cases) {
        const TImage fitted = FitIntoBox(Solid(c.w, c.h, {10, 20, 30, 255}), c.box);
        EXPECT_EQ(fitted.width, c.fittedW) << c.w << "x" << c.h;
        EXPECT_EQ(fitted.height, c.fittedH) << c.w << "x" << c.h;
        ASSERT_EQ(fitted.rgba.size(), static_cast<size_t>(c.fittedW) * c.fittedH * 4);
        for (uint32_t y = 0; y < fitted.height; ++y)
            for (uint32_t x = 0; x < fitted.width; ++x)
                ASSERT_EQ(Pixel(fitted, x, y), (std::array<uint8_t, 4>{10, 20, 30, 255}));
    }
}

TEST(IconFit, AveragesTheAreaEachPixelCovers) {
    // Black and white squares: one grey pixel.
    TImage checker{2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}};
    EXPECT_EQ(Pixel(FitIntoBox(checker, 1), 0, 0), (std::array<uint8_t, 4>{128, 128, 128, 255}));

    // A transparent red pixel beside an opaque blue one: half-transparent blue, not purple.
    TImage edge{2, 1, {255, 0, 0, 0, 0, 0, 255, 255}};
    EXPECT_EQ(Pixel(FitIntoBox(edge, 1), 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 128}));

    // Red left half, blue right half of 144 px: halves of 72 px, the seam exact.
    TImage halves = Solid(144, 144, {255, 0, 0, 255});
    for (uint32_t y = 0; y < 144; ++y)
        for (uint32_t x = 72; x < 144; ++x)
            halves.rgba[(y * 144 + x) * 4 + 0] = 0, halves.rgba[(y * 144 + x) * 4 + 2] = 255;
    const TImage fitted = FitIntoBox(halves, 72);
    EXPECT_EQ(Pixel(fitted, 35, 10), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(fitted, 36, 10), (std::array<uint8_t, 4>{0, 0, 255, 255}));

    // Three columns into two: the middle one is shared half and half.
    TImage three{3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}};
    const TImage two = FitIntoBox(three, 2);
    ASSERT_EQ(two.width, 2u);
    EXPECT_EQ(Pixel(two, 0, 0), (std::array<uint8_t, 4>{30, 30, 30, 255}));    // (0 + 90/2) / 1.5
    EXPECT_EQ(Pixel(two, 1, 0), (std::array<uint8_t, 4>{150, 150, 150, 255})); // (45 + 180) / 1.5
}

// What ImageMagick's box filter makes of the image at w x h.
std::vector<uint8_t> ImageMagickFit(const TImage& image, uint32_t w, uint32_t h,
                                    const std::string& filter = "box") {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("pomelux-fit-" + std::to_string(getpid()) + "-" + std::to_string(w));
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> png = EncodePng(image);
    std::ofstream(dir / "in.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    const std::string command = "convert " + (dir / "in.png").string() + " -filter " + filter +
                                " -resize " + std::to_string(w) + "x" + std::to_string(h) +
                                "! -depth 8 rgba:" + (dir / "out.rgba").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "out.rgba", std::ios::binary);
    std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    return theirs;
}

int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// ImageMagick's box filter averages the same areas when each output pixel covers
// whole source pixels (a third of the size); at other factors it takes whole
// source pixels where we take the part covered, so on smooth gradients the two
// agree within rounding.
TEST(IconFit, AgreesWithImageMagick) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    // Squares of 8 px in four colours and alphas: a third of the size mixes them.
    TImage squares{216, 162, {}};
    const uint8_t colours[4][4] = {
        {255, 0, 0, 255}, {0, 0, 255, 64}, {0, 200, 0, 255}, {250, 250, 250, 0}};
    for (uint32_t y = 0; y < squares.height; ++y)
        for (uint32_t x = 0; x < squares.width; ++x) {
            const uint8_t* c = colours[((x / 8) % 2) * 2 + (y / 8) % 2];
            squares.rgba.insert(squares.rgba.end(), c, c + 4);
        }
    const TImage ours = FitIntoBox(squares, 72);
    ASSERT_EQ(ours.width, 72u);
    ASSERT_EQ(ours.height, 54u);
    EXPECT_LE(WorstDifference(ours.rgba, ImageMagickFit(squares, 72, 54)), 1);

    TImage smooth{200, 150, {}};
    for (uint32_t y = 0; y < smooth.height; ++y)
        for (uint32_t x = 0; x < smooth.width; ++x)
            smooth.rgba.insert(smooth.rgba.end(),
                               {static_cast<uint8_t>(x), static_cast<uint8_t>(y * 255 / 149),
                                static_cast<uint8_t>((x + y) * 255 / 348),
                                static_cast<uint8_t>(255 - y)});
    EXPECT_LE(WorstDifference(FitIntoBox(smooth, 72).rgba, ImageMagickFit(smooth, 72, 54)), 2);
}

// A small bitmap fills a large tile: its longer side becomes the tile's, smoothly.
TEST(IconFit, ScalesUpToFillTheBox) {
    struct TCase {
        uint32_t w, h, box, outW, outH;
    };
    const TCase cases[] = {
        {96, 96, 256, 256, 256},   {96, 48, 256, 256, 128},
        {1, 1, 256, 256, 256},     {3, 300, 256, 3, 300}, // reaches the box already: as it is
        {256, 256, 256, 256, 256}, {300, 20, 256, 300, 20},
    };
    for (const TCase& c : cases) {
        const TImage scaled = ScaleUpToBox(Solid(c.w, c.h, {10, 200, 30, 255}), c.box);
        EXPECT_EQ(scaled.width, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(scaled.height, c.outH) << c.w << "x" << c.h;
        ASSERT_EQ(scaled.rgba.size(), size_t{c.outW} * c.outH * 4);
        // A plain colour stays that colour everywhere, edges included.
        EXPECT_EQ(Pixel(scaled, c.outW - 1, c.outH - 1),
                  (std::array<uint8_t, 4>{10, 200, 30, 255}));
    }

    // A red disc on transparency: wherever anything of it shows, it is red, with
    // no dark fringe from the transparent pixels' colour.
    TImage disc{24, 24, {}};
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            const bool inside = (x - 11.5) * (x - 11.5) + (y - 11.5) * (y - 11.5) < 100;
            disc.rgba.insert(disc.rgba.end(), {static_cast<uint8_t>(inside ? 255 : 0), 0, 0,
                                               static_cast<uint8_t>(inside ? 255 : 0)});
        }
    const TImage big = ScaleUpToBox(disc, 96);
    int partial = 0;
    for (uint32_t y = 0; y < 96; ++y)
        for (uint32_t x = 0; x < 96; ++x) {
            const auto p = Pixel(big, x, y);
            if (p[3] == 0)
                continue;
            EXPECT_GE(p[0], 250) << x << "," << y;
            EXPECT_EQ(p[1], 0);
            partial += p[3] > 10 && p[3] < 245;
        }
    // The edge is smooth: steps of a nearest-neighbour copy would have no
    // partly covered pixels.
    EXPECT_GT(partial, 40);
}

// ImageMagick enlarges with the same filter by default (Mitchell-Netravali, the
// edge pixels repeated beyond the edge).
TEST(IconFit, ScalingUpAgreesWithImageMagick) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    TImage icon{48, 36, {}};
    for (uint32_t y = 0; y < icon.height; ++y)
        for (uint32_t x = 0; x < icon.width; ++x) {
            const bool square = ((x / 6) + (y / 6)) % 2 == 0;
            icon.rgba.insert(icon.rgba.end(), {static_cast<uint8_t>(square ? 230 : x * 5),
                                               static_cast<uint8_t>(y * 7),
                                               static_cast<uint8_t>(square ? 20 : 160), 255});
        }
    const TImage ours = ScaleUpToBox(icon, 256);
    ASSERT_EQ(ours.width, 256u);
    ASSERT_EQ(ours.height, 192u);
    EXPECT_LE(WorstDifference(ours.rgba, ImageMagickFit(icon, 256, 192, "Mitchell")), 2);
}

TEST(IconFit, IconPathRefusesLargeImagesFromTheHeader) {
    const std::vector<uint8_t> bomb = HeaderOnly(8192, 8192);
    EXPECT_THROW(DecodePng(bomb.data(), bomb.size(), kMaxIconSide), TPngTooLarge);
    const std::vector<uint8_t> wide = HeaderOnly(4097, 1);
    EXPECT_THROW(DecodePng(wide.data(), wide.size(), kMaxIconSide), TPngTooLarge);
    try {
        DecodePng(wide.data(), wide.size(), kMaxIconSide);
    } catch (const TPngTooLarge& e) {
        EXPECT_NE(std::string(e.what()).find("4096 x 4096"), std::string::npos) << e.what();
    }
    // Within the limit the same header goes on to the missing image data.
    const std::vector<uint8_t> fits = HeaderOnly(4096, 1);
    EXPECT_THROW(DecodePng(fits.data(), fits.size(), kMaxIconSide), TPngUnexpectedEnd);

    const std::vector<uint8_t> edge = EncodePng(Solid(4096, 2, {1, 2, 3, 255}));
    EXPECT_EQ(DecodePng(edge.data(), edge.size(), kMaxIconSide).width, 4096u);
    const std::vector<uint8_t> over = EncodePng(Solid(4097, 2, {1, 2, 3, 255}));
    EXPECT_THROW(DecodePng(over.data(), over.size(), kMaxIconSide), TPngTooLarge);
    EXPECT_EQ(DecodePng(over.data(), over.size()).width, 4097u); // elsewhere the old limit
}

} // namespace image
