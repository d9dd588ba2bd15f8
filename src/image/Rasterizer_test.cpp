#include "TestFiles.h"

#include "ImageCompare.h"
#include "image/Rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace image {
namespace {

using testimages::Compare;
using testimages::TDifference;

const std::string VectorDir = std::string(POMELUX_FIXTURES) + "/vector/";

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);)
        out.push_back(Trim(part));
    return out;
}

TColor Hex(const std::string& s) {
    return TColor::FromArgb(static_cast<uint32_t>(std::stoul(s.substr(7, 2), nullptr, 16) << 24 |
                                                  std::stoul(s.substr(1, 6), nullptr, 16)));
}

// A paint as cases.txt writes it (see the comment at the top of that file).
TPaint ParsePaint(const std::string& s) {
    TPaint paint;
    if (s[0] == '#') {
        paint.color = Hex(s);
        return paint;
    }
    auto g = std::make_shared<TGradient>();
    const size_t open = s.find('('), semi = s.find(';');
    g->kind = s.substr(0, open) == "linear" ? TGradient::Linear : TGradient::Radial;
    const std::vector<std::string> geo = Split(s.substr(open + 1, semi - open - 1), ',');
    g->start = {std::stod(geo[0]), std::stod(geo[1])};
    if (g->kind == TGradient::Linear)
        g->end = {std::stod(geo[2]), std::stod(geo[3])};
    else
        g->radius = std::stod(geo[2]);
    const std::string& tile = geo.back();
    g->tile = tile == "repeat"   ? TTileMode::Repeat
              : tile == "mirror" ? TTileMode::Mirror
                                 : TTileMode::Clamp;
    for (const std::string& stop : Split(s.substr(semi + 1, s.size() - semi - 2), ',')) {
        const size_t colon = stop.find(':');
        g->stops.push_back({std::stof(stop.substr(0, colon)), Hex(stop.substr(colon + 1))});
    }
    paint.gradient = g;
    return paint;
}

struct TCase {
    uint32_t width = 0, height = 0;
    std::vector<std::vector<std::string>> paths; // paint, mode, transform, data
};

std::map<std::string, TCase> ReadCases() {
    std::map<std::string, TCase> cases;
    std::ifstream in(VectorDir + "cases.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = Split(line, '|');
        TCase& c = cases[f[0]];
        const std::vector<std::string> size = Split(f[1], ',');
        c.width = static_cast<uint32_t>(std::stoul(size[0]));
        c.height = static_cast<uint32_t>(std::stoul(size[1]));
        c.paths.push_back({f[2], f[3], f[4], f[5]});
    }
    return cases;
}

TImage Draw(const TCase& c) {
    TCanvas canvas(c.width, c.height);
    for (const auto& p : c.paths) {
        const std::vector<std::string> m = Split(p[2], ',');
        const TAffine matrix{std::stod(m[0]), std::stod(m[1]), std::stod(m[2]),
                             std::stod(m[3]), std::stod(m[4]), std::stod(m[5])};
        const TPath path = ParsePathData(p[3]);
        const TPaint paint = ParsePaint(p[0]);
        if (p[1].rfind("stroke(", 0) == 0) {
            const std::vector<std::string> s = Split(p[1].substr(7, p[1].size() - 8), ',');
            TStrokeStyle style;
            style.width = std::stod(s[0]);
            style.cap = s[1] == "round"    ? TLineCap::Round
                        : s[1] == "square" ? TLineCap::Square
                                           : TLineCap::Butt;
            style.join = s[2] == "round"   ? TLineJoin::Round
                         : s[2] == "bevel" ? TLineJoin::Bevel
                                           : TLineJoin::Miter;
            style.miterLimit = std::stod(s[3]);
            canvas.StrokePath(path, matrix, paint, style);
        } else {
            canvas.FillPath(path, matrix, paint,
                            p[1] == "evenodd" ? TFillRule::EvenOdd : TFillRule::NonZero);
        }
    }
    return canvas.ToImage();
}

// Every case of cases.txt against what rsvg-convert 2.54 (cairo) drew for the same SVG,
// compared premultiplied, in 8-bit steps. Measured: fills and gradients differ by a mean
// of at most 0.24 per channel (most below 0.1) and at most 26 at any one pixel (cairo
// samples 15 rows per pixel, so a nearly level edge may differ by up to 17; the rest is
// at the crossings of self-intersecting contours); strokes by a mean of at most 0.21
// and at most 58 at one pixel, on the inner side of a sharp round join, where the two
// overlapping halves of the outline sit in one pixel column. The sums printed below
// are the numbers behind these bounds.
TEST(Rasterizer, DrawsEveryCaseAsLibrsvgDoes) {
    const std::map<std::string, TCase> cases = ReadCases();
    ASSERT_GE(cases.size(), 20u);
    double worstMean = 0;
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes =
            testfiles::ReadWhole<std::vector<uint8_t>>(VectorDir + name + ".png");
        const TImage expected = DecodePng(bytes.data(), bytes.size());
        const TImage image = Draw(c);
        ASSERT_EQ(image.width, expected.width);
        ASSERT_EQ(image.height, expected.height);
        const TDifference d = Compare(image, expected);
        if (std::getenv("VECTOR_DUMP")) {
            std::ofstream out(std::string(std::getenv("VECTOR_DUMP")) + "/" + name + ".pam",
                              std::ios::binary);
            out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height
                << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
            out.write(reinterpret_cast<const char*>(image.rgba.data()),
                      static_cast<std::streamsize>(image.rgba.size()));
        }
        std::printf("%-20s max %3d mean %.3f\n", name.c_str(), d.max, d.mean);
        worstMean = std::max(worstMean, d.mean);
        EXPECT_LE(d.mean, 0.25);
        EXPECT_LE(d.max, 60);
    }
    std::printf("worst mean %.3f\n", worstMean);
}

} // namespace
} // namespace image
