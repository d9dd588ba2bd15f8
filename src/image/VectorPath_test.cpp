#include "image/Rasterizer.h"
#include "image/VectorPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace image {
namespace {

// The path written back as verbs and points, numbers rounded to 3 places.
std::string Dump(const TPath& path) {
    std::ostringstream out;
    size_t p = 0;
    const auto pt = [&] {
        const TPoint q = path.points[p++];
        out << ' ' << std::round(q.x * 1000) / 1000 << ',' << std::round(q.y * 1000) / 1000;
    };
    for (const TPath::TVerb v : path.verbs) {
        switch (v) {
        case TPath::TVerb::Move:
            out << 'M';
            pt();
            break;
        case TPath::TVerb::Line:
            out << 'L';
            pt();
            break;
        case TPath::TVerb::Quad:
            out << 'Q';
            pt();
            pt();
            break;
        case TPath::TVerb::Cubic:
            out << 'C';
            pt();
            pt();
            pt();
            break;
        case TPath::TVerb::Close:
            out << 'Z';
            break;
        }
        out << ';';
    }
    return out.str();
}

struct TParseCase {
    const char* data;
    const char* expected;
};

TEST(PathData, ReadsEveryCommandAndNumberForm) {
    const TParseCase cases[] = {
        {"M1 2L3 4", "M 1,2;L 3,4;"},
        // Implicit repeats: pairs after a move are lines, relative after a relative move.
        {"M1,2 3,4 5,6", "M 1,2;L 3,4;L 5,6;"},
        {"m1,2 3,4", "M 1,2;L 4,6;"},
        {"M1,1 h2 v3 H0 V-1", "M 1,1;L 3,1;L 3,4;L 0,4;L 0,-1;"},
        // Packed numbers: a second point ends a number, a sign starts one, exponents.
        {"M1.5.5L-1-2", "M 1.5,0.5;L -1,-2;"},
        {"M1e1,1E-3l.5e+1-0", "M 10,0.001;L 15,0.001;"},
        {"M 0 0 Q 1 1 2 0 T 4 0", "M 0,0;Q 1,1 2,0;Q 3,-1 4,0;"},
        // A T that does not follow a Q/T takes the current point as its control.
        {"M0 0 T2 2", "M 0,0;Q 0,0 2,2;"},
        {"M0 0 C1 1 2 1 3 0 S5 -1 6 0", "M 0,0;C 1,1 2,1 3,0;C 4,-1 5,-1 6,0;"},
        {"M0 0 s1 1 2 0", "M 0,0;C 0,0 1,1 2,0;"},
        // After a close, the current point is the start of the closed piece.
        {"M1 1 L2 1 Z l1 1", "M 1,1;L 2,1;Z;M 1,1;L 2,2;"},
        {"M1 1 2 2 z m1 0 1 1", "M 1,1;L 2,2;Z;M 2,1;L 3,2;"},
        // A path that does not start with a move starts at the origin.
        {"L1 1", "M 0,0;L 1,1;"},
        // Arcs: a half circle with packed flags, a zero radius is a line, equal ends nothing.
        {"M0 0A1 1 0 012 0", "M 0,0;C 0,-0.552 0.448,-1 1,-1;C 1.552,-1 2,-0.552 2,0;"},
        {"M0 0a1 1 0 1 0 2 0", "M 0,0;C 0,0.552 0.448,1 1,1;C 1.552,1 2,0.552 2,0;"},
        {"M0 0 A0 5 0 0 1 3 4", "M 0,0;L 3,4;"},
        {"M1 1 A5 5 0 0 1 1 1", "M 1,1;"},
        // A radius too small for the ends grows until the arc fits: a half circle.
        {"M0 0 A0.5 0.5 0 0 0 2 0", "M 0,0;C 0,0.552 0.448,1 1,1;C 1.552,1 2,0.552 2,0;"},
        {"  M 1 , 2\t\nL\r3,4  ", "M 1,2;L 3,4;"},
        {"", ""},
        // Android's own forms: a command without arguments draws nothing, flags
        // written as numbers.
        {"M1 2 c M3 4 l", "M 1,2;M 3,4;"},
        {"M0 0a1.0,1.0 0.0,1.0 1.0,2.0 0.0",
         "M 0,0;C 0,-0.552 0.448,-1 1,-1;C 1.552,-1 2,-0.552 2,0;"},
    };
    for (const TParseCase& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(Dump(ParsePathData(c.data)), c.expected);
    }
}

TEST(PathData, RefusesWhatTheGrammarDoesNot) {
    for (const char* bad :
         {"M1", "M1,", "M1 2 L3", "M,1 2", "X1 2", "M1 2 Z 3 4", "1 2", "M0 0 A1 1 0 2 0 3 3",
          "M0 0 A1 1 0 0", "M-", "M1e999 0", "M1 2,,3 4", "M0 0 L1 1 #"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParsePathData(bad), TVectorError);
    }
}

// A million commands: the parse is linear, and the drawing stops at its limits with a
// failure instead of running for minutes.
TEST(Rasterizer, BoundsTheWorkOfAHugePath) {
    std::string data = "M0 0";
    for (int i = 0; i < 1000000; ++i)
        data += (i % 2) ? " L100 100" : " L0 0";
    const TPath path = ParsePathData(data);
    EXPECT_EQ(path.verbs.size(), 1000001u);
    TCanvas canvas(108, 108);
    EXPECT_THROW(canvas.FillPath(path, {}, TPaint::Solid(TColor{0, 0, 0, 1}), TFillRule::NonZero),
                 TVectorError);
    TCanvas strokes(108, 108);
    EXPECT_THROW(strokes.StrokePath(path, {}, TPaint::Solid(TColor{0, 0, 0, 1}), {}), TVectorError);
}

TEST(Rasterizer, RefusesCoordinatesThatAreNotNumbers) {
    TPath path;
    path.MoveTo({0, 0});
    path.LineTo({NAN, 3});
    TCanvas canvas(8, 8);
    EXPECT_THROW(canvas.FillPath(path, {}, TPaint::Solid(TColor{0, 0, 0, 1}), TFillRule::NonZero),
                 TVectorError);
    // Far outside is not an error: it is drawn (here: the whole canvas is inside).
    canvas.FillPath(ParsePathData("M-1e300 -1e300 H1e300 V1e300 H-1e300 Z"), {},
                    TPaint::Solid(TColor{0, 0, 0, 1}), TFillRule::NonZero);
    EXPECT_EQ(canvas.ToImage().rgba[3], 255);
}

const uint8_t* Pixel(const TImage& image, uint32_t x, uint32_t y) {
    return &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
}

// A sweep gradient (librsvg has none to compare with): red at 3 o'clock turning through
// green at 6 o'clock (y points down) to blue at 12.
TEST(Rasterizer, SweepsAGradientClockwiseFromThreeOClock) {
    auto g = std::make_shared<TGradient>();
    g->kind = TGradient::Sweep;
    g->start = {16, 16};
    g->stops = {{0, TColor{1, 0, 0, 1}}, {0.25f, TColor{0, 1, 0, 1}}, {0.75f, TColor{0, 0, 1, 1}}};
    TPaint paint;
    paint.gradient = g;
    TCanvas canvas(32, 32);
    canvas.FillAll(paint);
    const TImage image = canvas.ToImage();
    const struct {
        uint32_t x, y;
        int r, g, b;
    } points[] = {
        {30, 16, 255, 0, 0}, {16, 30, 0, 255, 0}, {16, 1, 0, 0, 255}, {1, 16, 0, 128, 128}};
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_NEAR(Pixel(image, p.x, p.y)[0], p.r, 16);
        EXPECT_NEAR(Pixel(image, p.x, p.y)[1], p.g, 16);
        EXPECT_NEAR(Pixel(image, p.x, p.y)[2], p.b, 16);
    }
}

TEST(Rasterizer, ClipsAndMasksWithAntiAliasedEdges) {
    TCanvas canvas(16, 16);
    // Clip to the left half (edge between pixels 7 and 8) and the rows from 4.5.
    canvas.ClipPath(ParsePathData("M0 4.5 H8 V16 H0 Z"), {}, TFillRule::NonZero);
    canvas.FillAll(TPaint::Solid(TColor{0, 0, 1, 1}));
    canvas.SetClip({});
    canvas.MaskWithPath(ParsePathData("M0 0 H16 V10 H0 Z"), {}, TFillRule::NonZero);
    const TImage image = canvas.ToImage();
    EXPECT_EQ(Pixel(image, 3, 3)[3], 0);
    EXPECT_EQ(Pixel(image, 3, 4)[3], 128); // half inside the clip
    EXPECT_EQ(Pixel(image, 3, 6)[3], 255);
    EXPECT_EQ(Pixel(image, 3, 6)[2], 255);
    EXPECT_EQ(Pixel(image, 9, 6)[3], 0);
    EXPECT_EQ(Pixel(image, 3, 12)[3], 0); // masked away
}

TEST(Rasterizer, DrawsImagesScaledUpAndDown) {
    TImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0}};
    // Reduced to one pixel: the mean of the four, premultiplied.
    TCanvas one(1, 1);
    one.DrawImage(image, 0, 0, 1, 1);
    const TImage small = one.ToImage();
    EXPECT_EQ(small.rgba, (std::vector<uint8_t>{85, 85, 85, 191}));
    // Enlarged 4 times: the corners keep their colours, the edges blend.
    TCanvas four(8, 8);
    four.DrawImage(image, 0, 0, 8, 8);
    const TImage big = four.ToImage();
    EXPECT_EQ(std::vector<uint8_t>(Pixel(big, 0, 0), Pixel(big, 0, 0) + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(big, 7, 7)[3], 0);
    // Pixel 4's centre maps to 0.625 of the way from the red source pixel to the green.
    EXPECT_EQ(std::vector<uint8_t>(Pixel(big, 4, 0), Pixel(big, 4, 0) + 4),
              (std::vector<uint8_t>{96, 159, 0, 255}));
}

} // namespace
} // namespace image
