#include "image/VectorPath.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace image {

TAffine TAffine::Inverse() const {
    const double det = Determinant();
    if (det == 0 || !std::isfinite(det))
        return {};
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(ia * e + ic * f), -(ib * e + id * f)};
}

TAffine TAffine::Rotate(double degrees) {
    const double r = degrees * std::numbers::pi / 180;
    const double cs = std::cos(r), sn = std::sin(r);
    return {cs, sn, -sn, cs, 0, 0};
}

void TPath::MoveTo(TPoint p) {
    verbs.push_back(TVerb::Move);
    points.push_back(p);
}

void TPath::LineTo(TPoint p) {
    verbs.push_back(TVerb::Line);
    points.push_back(p);
}

void TPath::QuadTo(TPoint c, TPoint p) {
    verbs.push_back(TVerb::Quad);
    points.push_back(c);
    points.push_back(p);
}

void TPath::CubicTo(TPoint c1, TPoint c2, TPoint p) {
    verbs.push_back(TVerb::Cubic);
    points.push_back(c1);
    points.push_back(c2);
    points.push_back(p);
}

void TPath::Close() {
    verbs.push_back(TVerb::Close);
}

// The endpoint-to-centre conversion of the SVG implementation notes, then one cubic
// per quarter turn or less (the usual 4/3 tan(angle/4) handle length).
void TPath::ArcTo(TPoint from, double rx, double ry, double rotation, bool largeArc, bool sweep,
                  TPoint to) {
    if (from.x == to.x && from.y == to.y)
        return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        LineTo(to);
        return;
    }
    const double phi = rotation * std::numbers::pi / 180;
    const double cs = std::cos(phi), sn = std::sin(phi);
    const double hx = (from.x - to.x) / 2, hy = (from.y - to.y) / 2;
    const double x1 = cs * hx + sn * hy, y1 = -sn * hx + cs * hy;
    // Radii too small for the ends are scaled up until the arc just fits.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        const double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    if (largeArc == sweep)
        k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const double cx = cs * cx1 - sn * cy1 + (from.x + to.x) / 2;
    const double cy = sn * cx1 + cs * cy1 + (from.y + to.y) / 2;
    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
    const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
    const double theta1 = angle(1, 0, ux, uy);
    double delta = angle(ux, uy, vx, vy);
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) {
        LineTo(to);
        return;
    }
    const int pieces =
        std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    const double handle = 4.0 / 3.0 * std::tan(step / 4);
    // A point of the unit circle at angle t mapped onto the ellipse.
    const auto map = [&](double px, double py) {
        return TPoint{cx + cs * rx * px - sn * ry * py, cy + sn * rx * px + cs * ry * py};
    };
    double t = theta1;
    for (int i = 0; i < pieces; ++i) {
        const double c0 = std::cos(t), s0 = std::sin(t);
        const double t1 = t + step;
        const double c1 = std::cos(t1), s1 = std::sin(t1);
        const TPoint end = i + 1 == pieces ? to : map(c1, s1);
        CubicTo(map(c0 - handle * s0, s0 + handle * c0), map(c1 + handle * s1, s1 - handle * c1),
                end);
        t = t1;
    }
}

namespace {

class TPathReader {
  public:
    explicit TPathReader(std::string_view text) : FText(text) {}

    TPath Read();

  private:
    [[noreturn]] void Fail(const char* what) const {
        throw TVectorError("Bad path data at character " + std::to_string(FPos + 1) + ": " + what);
    }
    static bool IsSpace(char ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
    }
    void SkipSpace() {
        while (FPos < FText.size() && IsSpace(FText[FPos]))
            ++FPos;
    }
    // Blanks and at most one comma between arguments.
    void SkipSeparator() {
        SkipSpace();
        if (FPos < FText.size() && FText[FPos] == ',') {
            ++FPos;
            SkipSpace();
        }
    }
    bool AtNumber() const {
        if (FPos >= FText.size())
            return false;
        const char ch = FText[FPos];
        return (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+';
    }
    double Number();
    bool Flag();
    TPoint Point(bool relative) {
        const double x = Number();
        SkipSeparator();
        const double y = Number();
        return relative ? TPoint{FCurrent.x + x, FCurrent.y + y} : TPoint{x, y};
    }

    std::string_view FText;
    size_t FPos = 0;
    TPoint PointThenSeparator(bool relative) {
        const TPoint p = Point(relative);
        SkipSeparator();
        return p;
    }

    // The first control point of a smooth curve: the last control point mirrored through
    // the current point when the command before drew a curve of the same kind, else the
    // current point itself.
    TPoint Mirrored(bool afterSameKind) const {
        return afterSameKind
                   ? TPoint{2 * FCurrent.x - FLastControl.x, 2 * FCurrent.y - FLastControl.y}
                   : FCurrent;
    }

    TPoint FCurrent, FStart, FLastControl;
};

double TPathReader::Number() {
    const size_t start = FPos;
    size_t p = FPos;
    const auto digits = [&] {
        const size_t from = p;
        while (p < FText.size() && FText[p] >= '0' && FText[p] <= '9')
            ++p;
        return p > from;
    };
    if (p < FText.size() && (FText[p] == '+' || FText[p] == '-'))
        ++p;
    bool any = digits();
    if (p < FText.size() && FText[p] == '.') {
        ++p;
        any = digits() || any;
    }
    if (!any)
        Fail("a number was expected");
    // An exponent only when digits follow, so "1e" stays a number and a letter.
    if (p < FText.size() && (FText[p] == 'e' || FText[p] == 'E')) {
        size_t q = p + 1;
        if (q < FText.size() && (FText[q] == '+' || FText[q] == '-'))
            ++q;
        if (q < FText.size() && FText[q] >= '0' && FText[q] <= '9') {
            p = q;
            digits();
        }
    }
    FPos = p;
    size_t from = start;
    if (FText[from] == '+')
        ++from;
    double value = 0;
    const auto [end, ec] = std::from_chars(FText.data() + from, FText.data() + p, value);
    if (ec == std::errc::result_out_of_range) {
        // Far too large is an error; far too small is zero.
        if (std::fabs(std::strtod(std::string(FText.substr(from, p - from)).c_str(), nullptr)) > 1)
            Fail("a number is out of range");
        value = 0;
    } else if (ec != std::errc() || end != FText.data() + p) {
        Fail("a number was expected");
    }
    return value;
}

bool TPathReader::Flag() {
    if (FPos >= FText.size() || (FText[FPos] != '0' && FText[FPos] != '1'))
        Fail("an arc flag (0 or 1) was expected");
    const bool set = FText[FPos++] == '1';
    // Android reads flags as numbers, and its tools write them so ("1.0"): a point
    // right after a flag belongs to it (in SVG's grammar nothing may follow a flag
    // that way, as a flag is followed by a flag or a coordinate pair's separator).
    if (FPos < FText.size() && FText[FPos] == '.') {
        ++FPos;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
            if (FText[FPos] != '0')
                Fail("an arc flag (0 or 1) was expected");
            ++FPos;
        }
    }
    return set;
}

TPath TPathReader::Read() {
    TPath path;
    char command = 0;
    char previous = 0;
    bool haveSubpath = false;
    SkipSpace();
    while (FPos < FText.size()) {
        const char ch = FText[FPos];
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
            command = ch;
            ++FPos;
            SkipSpace();
            // A command letter without arguments draws nothing (Android reads it so,
            // and its tools write a trailing "c"); a close takes none anyway.
            if (command != 'z' && command != 'Z' && !AtNumber())
                continue;
        } else if (!AtNumber() || command == 0 || command == 'z' || command == 'Z') {
            Fail("a command was expected");
        }
        const bool rel = command >= 'a';
        const char upper = static_cast<char>(rel ? command - ('a' - 'A') : command);
        if (upper != 'M' && upper != 'Z' && !haveSubpath) {
            // A path must begin with a move; drawing from the origin is what Android does.
            path.MoveTo(FCurrent);
            FStart = FCurrent;
            haveSubpath = true;
        }
        switch (upper) {
        case 'M': {
            FCurrent = Point(rel);
            FStart = FCurrent;
            path.MoveTo(FCurrent);
            haveSubpath = true;
            // Further pairs are lines.
            command = rel ? 'l' : 'L';
            break;
        }
        case 'Z':
            if (haveSubpath)
                path.Close();
            FCurrent = FStart;
            haveSubpath = false;
            break;
        case 'L':
            FCurrent = Point(rel);
            path.LineTo(FCurrent);
            break;
        case 'H': {
            const double x = Number();
            FCurrent.x = rel ? FCurrent.x + x : x;
            path.LineTo(FCurrent);
            break;
        }
        case 'V': {
            const double y = Number();
            FCurrent.y = rel ? FCurrent.y + y : y;
            path.LineTo(FCurrent);
            break;
        }
        case 'C':
        case 'S': {
            // S takes its first control point from the curve before it, mirrored.
            const TPoint c1 = upper == 'C' ? PointThenSeparator(rel)
                                           : Mirrored(previous == 'C' || previous == 'S');
            const TPoint c2 = PointThenSeparator(rel);
            const TPoint p = Point(rel);
            path.CubicTo(c1, c2, p);
            FLastControl = c2;
            FCurrent = p;
            break;
        }
        case 'Q':
        case 'T': {
            // So does T, of the quadratic curve before it.
            const TPoint c = upper == 'Q' ? PointThenSeparator(rel)
                                          : Mirrored(previous == 'Q' || previous == 'T');
            const TPoint p = Point(rel);
            path.QuadTo(c, p);
            FLastControl = c;
            FCurrent = p;
            break;
        }
        case 'A': {
            const double rx = Number();
            SkipSeparator();
            const double ry = Number();
            SkipSeparator();
            const double rotation = Number();
            SkipSeparator();
            const bool large = Flag();
            SkipSeparator();
            const bool sweep = Flag();
            SkipSeparator();
            const TPoint p = Point(rel);
            path.ArcTo(FCurrent, rx, ry, rotation, large, sweep, p);
            FCurrent = p;
            break;
        }
        default:
            --FPos;
            Fail("unknown command");
        }
        previous = upper;
        SkipSeparator();
    }
    return path;
}

} // namespace

TPath ParsePathData(std::string_view text) {
    return TPathReader(text).Read();
}

} // namespace image
