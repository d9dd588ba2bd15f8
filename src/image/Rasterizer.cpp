#include "image/Rasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>

namespace image {
namespace {

// Curves are flattened until they stray less than this from the true curve (pixels).
constexpr double Tolerance = 0.1;
// Coordinates beyond this many pixels from the canvas are clamped: the drawing there
// cannot be seen, and the arithmetic stays well inside double's range.
constexpr double FarAway = 1e7;

struct TPolyline {
    std::vector<TPoint> points;
    bool closed = false;
};

[[noreturn]] void TooMuchWork() {
    throw TVectorError("The drawing is damaged: it needs more work than any icon does");
}

TPoint Clamped(TPoint p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        throw TVectorError("The drawing is damaged: a coordinate is not a number");
    return {std::clamp(p.x, -FarAway, FarAway), std::clamp(p.y, -FarAway, FarAway)};
}

double Distance(TPoint a, TPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Splits every curve into lines in device space; the number of pieces of a curve
// follows from its second differences (Wang's bound for the tolerance).
class TFlattener {
  public:
    TFlattener(uint64_t& segments, uint64_t maxSegments)
        : FSegments(segments), FMaxSegments(maxSegments) {}

    std::vector<TPolyline> Run(const TPath& path, const TAffine& m) {
        size_t pi = 0;
        const auto next = [&] {
            if (pi >= path.points.size())
                throw TVectorError("The drawing is damaged: a path command lacks its points");
            return Clamped(m.Apply(path.points[pi++]));
        };
        TPoint start;
        for (const TPath::TVerb verb : path.verbs) {
            switch (verb) {
            case TPath::TVerb::Move:
                start = next();
                FOut.push_back({{start}, false});
                break;
            case TPath::TVerb::Line:
                Add(next());
                break;
            case TPath::TVerb::Quad: {
                const TPoint c = next(), p = next();
                Quad(c, p);
                break;
            }
            case TPath::TVerb::Cubic: {
                const TPoint c1 = next(), c2 = next(), p = next();
                Cubic(c1, c2, p);
                break;
            }
            case TPath::TVerb::Close:
                if (!FOut.empty() && !FOut.back().closed) {
                    FOut.back().closed = true;
                    // Drawing after a close starts a new piece at the same start point.
                    FOut.push_back({{FOut.back().points.front()}, false});
                    FOut.back().closed = false;
                    FReopened = true;
                }
                break;
            }
            if (verb != TPath::TVerb::Close)
                FReopened = false;
        }
        // A trailing piece that a close opened and nothing drew on is no piece.
        if (FReopened && !FOut.empty() && FOut.back().points.size() == 1)
            FOut.pop_back();
        return std::move(FOut);
    }

  private:
    void Count(uint64_t n) {
        FSegments += n;
        if (FSegments > FMaxSegments)
            TooMuchWork();
    }
    TPoint Last() const { return FOut.back().points.back(); }
    void Add(TPoint p) {
        if (FOut.empty())
            FOut.push_back({{TPoint{}}, false});
        Count(1);
        FOut.back().points.push_back(p);
    }
    static int Pieces(double dd) {
        if (!(dd > 0))
            return 1;
        const double n = std::ceil(std::sqrt(dd / (8 * Tolerance)));
        return static_cast<int>(std::clamp(n, 1.0, 512.0));
    }
    void Quad(TPoint c, TPoint p) {
        if (FOut.empty())
            FOut.push_back({{TPoint{}}, false});
        const TPoint s = Last();
        const int n = Pieces(2 * std::hypot(s.x - 2 * c.x + p.x, s.y - 2 * c.y + p.y));
        Count(static_cast<uint64_t>(n));
        for (int i = 1; i < n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            FOut.back().points.push_back({u * u * s.x + 2 * u * t * c.x + t * t * p.x,
                                          u * u * s.y + 2 * u * t * c.y + t * t * p.y});
        }
        FOut.back().points.push_back(p);
    }
    void Cubic(TPoint c1, TPoint c2, TPoint p) {
        if (FOut.empty())
            FOut.push_back({{TPoint{}}, false});
        const TPoint s = Last();
        const double dd = 6 * std::max(std::hypot(s.x - 2 * c1.x + c2.x, s.y - 2 * c1.y + c2.y),
                                       std::hypot(c1.x - 2 * c2.x + p.x, c1.y - 2 * c2.y + p.y));
        const int n = Pieces(dd);
        Count(static_cast<uint64_t>(n));
        for (int i = 1; i < n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            FOut.back().points.push_back({w0 * s.x + w1 * c1.x + w2 * c2.x + w3 * p.x,
                                          w0 * s.y + w1 * c1.y + w2 * c2.y + w3 * p.y});
        }
        FOut.back().points.push_back(p);
    }

    uint64_t& FSegments;
    uint64_t FMaxSegments;
    std::vector<TPolyline> FOut;
    bool FReopened = false;
};

// Signed area and cover per cell. For an edge piece inside cell (x, row) that
// descends by dy (negative when it rises) with mean horizontal position fx inside
// the cell, the cell gets cover dy and area dy * (1 - fx): the part of the cell to
// the right of the edge. A cell's winding coverage is then the sum of the covers
// of the cells left of it in its row plus its own area.
//
// Each pixel row is split into SubRows rows of cells, each swept with the fill rule
// on its own, and the pixel takes their mean. Within one pixel the winding number
// can differ from place to place (where two contours overlap, at a crossing, at the
// inner side of a stroke's join); the thinner rows see that change instead of one
// summed area that the rule would clamp or fold wrongly.
class TCells {
  public:
    static constexpr uint32_t SubRows = 4;

    // The cover and area buffers are the canvas's, all zero between uses.
    TCells(uint32_t width, uint32_t height, std::vector<float>& cover, std::vector<float>& area,
           uint64_t& cells, uint64_t maxCells)
        : FWidth(width), FHeight(height), FRows(height * SubRows), FCover(cover), FArea(area),
          FCells(cells), FMaxCells(maxCells) {
        const size_t size = static_cast<size_t>(width + 1) * FRows;
        if (FCover.size() != size) {
            FCover.assign(size, 0.0f);
            FArea.assign(size, 0.0f);
        }
    }

    void AddLine(TPoint p0, TPoint p1) {
        if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) ||
            !std::isfinite(p1.y))
            throw TVectorError("The drawing is damaged: a coordinate is not a number");
        p0.y *= SubRows;
        p1.y *= SubRows;
        if (p0.y == p1.y)
            return;
        double sign = 1;
        if (p0.y > p1.y) {
            std::swap(p0, p1);
            sign = -1;
        }
        const double top = std::max(p0.y, 0.0), bottom = std::min(p1.y, double(FRows));
        if (top >= bottom)
            return;
        const double dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        const auto xAt = [&](double y) { return p0.x + (y - p0.y) * dxdy; };
        const auto firstRow = static_cast<uint32_t>(top);
        const auto lastRow = static_cast<uint32_t>(std::ceil(bottom)) - 1;
        FMinRow = std::min(FMinRow, firstRow);
        FMaxRow = std::max(FMaxRow, lastRow);
        for (uint32_t row = firstRow; row <= lastRow; ++row) {
            const double ya = std::max(top, double(row)), yb = std::min(bottom, row + 1.0);
            if (yb > ya)
                AddRowPiece(row, xAt(ya), ya, xAt(yb), yb, sign);
        }
    }

    void Polygon(const std::vector<TPoint>& points) {
        for (size_t i = 0; i < points.size(); ++i)
            AddLine(points[i], points[(i + 1) % points.size()]);
    }

    // Coverage of the pixels under the fill rule, into `mask` (zero where nothing is
    // written); returns the rectangle written. Leaves the cells zero again.
    TSpan Sweep(TFillRule rule, TMask& mask) {
        TSpan span;
        if (FMinRow > FMaxRow || FMinCol > FMaxCol)
            return span;
        span = {FMinCol, FMaxCol, FMinRow / SubRows, FMaxRow / SubRows};
        for (uint32_t row = FMinRow; row <= FMaxRow; ++row) {
            const size_t base = static_cast<size_t>(row) * (FWidth + 1);
            float* out = &mask[static_cast<size_t>(row / SubRows) * FWidth];
            float acc = 0;
            for (uint32_t x = FMinCol; x <= FMaxCol; ++x) {
                float v = std::fabs(acc + FArea[base + x]);
                acc += FCover[base + x];
                FArea[base + x] = 0;
                FCover[base + x] = 0;
                if (rule == TFillRule::EvenOdd) {
                    v = std::fmod(v, 2.0f);
                    if (v > 1)
                        v = 2 - v;
                } else if (v > 1) {
                    v = 1;
                }
                out[x] += v * (1.0f / SubRows);
            }
        }
        for (uint32_t y = span.y0; y <= span.y1; ++y)
            for (uint32_t x = span.x0; x <= span.x1; ++x)
                if (float& v = mask[static_cast<size_t>(y) * FWidth + x]; v < 1e-5f)
                    v = 0;
        return span;
    }

  private:
    void Cell(uint32_t row, double x0, double x1, double dy) {
        if (++FCells > FMaxCells)
            TooMuchWork();
        const double mid = (x0 + x1) / 2;
        const double col = std::min(std::floor(mid), double(FWidth - 1));
        const auto c = static_cast<uint32_t>(col);
        FMinCol = std::min(FMinCol, c);
        FMaxCol = std::max(FMaxCol, c);
        const size_t i = static_cast<size_t>(row) * (FWidth + 1) + c;
        FCover[i] += static_cast<float>(dy);
        FArea[i] += static_cast<float>(dy * (1 - std::clamp(mid - col, 0.0, 1.0)));
    }

    // A piece of an edge within one row, descending from ya to yb.
    void AddRowPiece(uint32_t row, double xa, double ya, double xb, double yb, double sign) {
        const double w = FWidth;
        // Left of the canvas an edge covers the whole row to its right: it counts as
        // a vertical edge at x = 0. Right of the canvas it reaches no pixel.
        const auto cut = [&](double x) { return ya + (yb - ya) * (x - xa) / (xb - xa); };
        if (xa <= 0 && xb <= 0) {
            Cell(row, 0, 0, (yb - ya) * sign);
            return;
        }
        // Pixels up to the right border may be covered by what lies beyond it.
        if (xa >= w || xb >= w)
            FMaxCol = FWidth - 1;
        if (xa >= w && xb >= w)
            return;
        if (xa < 0 || xb < 0) {
            const double y0 = std::clamp(cut(0), ya, yb);
            if (xa < 0) {
                Cell(row, 0, 0, (y0 - ya) * sign);
                ya = y0;
                xa = 0;
            } else {
                Cell(row, 0, 0, (yb - y0) * sign);
                yb = y0;
                xb = 0;
            }
        }
        if (xa > w || xb > w) {
            const double y0 = std::clamp(cut(w), ya, yb);
            if (xa > w) {
                ya = y0;
                xa = w;
            } else {
                yb = y0;
                xb = w;
            }
        }
        if (yb <= ya)
            return;
        // Walk the cells from left to right.
        double lx = xa, ly = ya, rx = xb, ry = yb;
        if (lx > rx) {
            std::swap(lx, rx);
            std::swap(ly, ry);
        }
        const double first = std::floor(lx), last = std::floor(rx);
        if (first == last || rx == first + 1) {
            Cell(row, lx, rx, (yb - ya) * sign);
            return;
        }
        const double dydx = (ry - ly) / (rx - lx);
        double x = lx, y = ly;
        for (double edge = first + 1; x < rx; edge += 1) {
            const double nx = std::min(edge, rx);
            const double ny = nx == rx ? ry : ly + (nx - lx) * dydx;
            // Every piece descends when the whole piece does; a rising piece was
            // turned around above, so its cover counts with the opposite sign.
            const double dy = (ry > ly ? ny - y : y - ny) * sign;
            if (nx > x)
                Cell(row, x, nx, dy);
            x = nx;
            y = ny;
        }
    }

    uint32_t FWidth, FHeight, FRows;
    std::vector<float>&FCover, &FArea;
    uint64_t& FCells;
    uint64_t FMaxCells;
    uint32_t FMinRow = UINT32_MAX, FMaxRow = 0, FMinCol = UINT32_MAX, FMaxCol = 0;
};

// Points of an arc around `c` of radius r from angle a0 turning by `sweep`,
// without its first point.
void AppendArc(std::vector<TPoint>& out, TPoint c, double r, double a0, double sweep) {
    const double step = r > Tolerance ? 2 * std::acos(1 - Tolerance / r) : std::numbers::pi / 2;
    const double pieces = step > 0 ? std::ceil(std::fabs(sweep) / step) : 256;
    const int n = std::isfinite(pieces) ? static_cast<int>(std::clamp(pieces, 1.0, 256.0)) : 256;
    for (int i = 1; i <= n; ++i) {
        const double a = a0 + sweep * i / n;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
}

// Outlines of a stroke, to be filled with the non-zero rule. An open line becomes one
// closed outline (one side forward, the end cap, the other side back, the start cap);
// a closed line becomes two rings of opposite direction. On the inner side of a turn
// the outline goes through the vertex itself, so the loops it makes there keep a
// winding of the same sign and fill as one.
class TStroker {
  public:
    explicit TStroker(const TStrokeStyle& style) : FStyle(style), FHalf(style.width / 2) {}

    std::vector<std::vector<TPoint>> Run(const std::vector<TPolyline>& lines) {
        std::vector<std::vector<TPoint>> out;
        if (!(FHalf > 0))
            return out;
        for (const TPolyline& line : lines) {
            std::vector<TPoint> pts;
            for (const TPoint& p : line.points)
                if (pts.empty() || Distance(pts.back(), p) > 1e-9)
                    pts.push_back(p);
            if (line.closed && pts.size() > 1 && Distance(pts.front(), pts.back()) <= 1e-9)
                pts.pop_back();
            if (pts.size() == 1) {
                // A zero-length piece shows its caps, if they have area.
                if (line.points.size() > 1 || line.closed)
                    Dot(out, pts[0]);
                continue;
            }
            if (line.closed && pts.size() > 2) {
                std::vector<TPoint> left, right;
                Side(pts, true, left);
                std::vector<TPoint> back(pts.rbegin(), pts.rend());
                Side(back, true, right);
                out.push_back(std::move(left));
                out.push_back(std::move(right));
            } else {
                std::vector<TPoint> outline;
                Side(pts, false, outline);
                std::vector<TPoint> back(pts.rbegin(), pts.rend());
                Cap(outline, pts.back(), Direction(pts[pts.size() - 2], pts.back()));
                Side(back, false, outline);
                Cap(outline, pts.front(), Direction(pts[1], pts[0]));
                out.push_back(std::move(outline));
            }
        }
        return out;
    }

  private:
    static TPoint Direction(TPoint a, TPoint b) {
        const double len = Distance(a, b);
        return {(b.x - a.x) / len, (b.y - a.y) / len};
    }
    // The left-hand side of walking along `pts` (y pointing down, so "left" is the
    // normal (dy, -dx)), with joins; for a closed line also the join at the start.
    void Side(const std::vector<TPoint>& pts, bool closed, std::vector<TPoint>& out) const {
        const size_t n = pts.size();
        const size_t segments = closed ? n : n - 1;
        for (size_t i = 0; i < segments; ++i) {
            const TPoint a = pts[i], b = pts[(i + 1) % n];
            const TPoint d = Direction(a, b);
            const TPoint nl{d.y * FHalf, -d.x * FHalf};
            if (i > 0 || closed) {
                const TPoint prev = pts[(i + n - 1) % n];
                Join(out, a, Direction(prev, a), d, std::min(Distance(prev, a), Distance(a, b)));
            } else {
                out.push_back({a.x + nl.x, a.y + nl.y});
            }
            out.push_back({b.x + nl.x, b.y + nl.y});
        }
    }
    // Joins the side point of the incoming segment (already in `out`) to that of
    // the outgoing one at vertex v.
    // `room` is the length of the shorter of the two segments.
    void Join(std::vector<TPoint>& out, TPoint v, TPoint d0, TPoint d1, double room) const {
        const TPoint n0{d0.y * FHalf, -d0.x * FHalf}, n1{d1.y * FHalf, -d1.x * FHalf};
        const TPoint a{v.x + n0.x, v.y + n0.y}, b{v.x + n1.x, v.y + n1.y};
        const double cross = d0.x * d1.y - d0.y * d1.x;
        const double dot = d0.x * d1.x + d0.y * d1.y;
        if (out.empty())
            out.push_back(a);
        if (cross < 0 || (cross == 0 && dot > 0)) {
            // Turning left (y points down), so this side is the inner one; or straight on.
            // Where both segments reach past the point at which their inner edges meet,
            // the outline turns there, without a loop that would lie over the stroke
            // (a loop adds coverage twice in the pixels along its edge).
            const double reach = FHalf * std::sqrt(std::max(0.0, (1 - dot) / (1 + dot)));
            if (cross != 0 && 1 + dot > 1e-9 && reach <= room) {
                const TPoint mid{n0.x + n1.x, n0.y + n1.y};
                const double len = std::hypot(mid.x, mid.y);
                const double cosHalf = std::sqrt((1 + dot) / 2);
                if (len > 0 && cosHalf > 0) {
                    const double to = FHalf / cosHalf;
                    out.back() = {v.x + mid.x / len * to, v.y + mid.y / len * to};
                    return;
                }
            }
            if (cross != 0)
                out.push_back(v);
            out.push_back(b);
            return;
        }
        switch (FStyle.join) {
        case TLineJoin::Round:
            AppendArc(out, v, FHalf, std::atan2(n0.y, n0.x), std::atan2(cross, dot));
            break;
        case TLineJoin::Miter: {
            // The miter ratio (miter length over stroke width) is 1 / sin(theta / 2),
            // theta the angle between the two segments; cos(theta) = -dot.
            const double cosHalf = std::sqrt(std::max(0.0, (1 + dot) / 2)); // of the turn
            const double sinHalfTheta = cosHalf;
            if (sinHalfTheta > 0 && 1 / sinHalfTheta <= FStyle.miterLimit) {
                const TPoint mid{n0.x + n1.x, n0.y + n1.y};
                const double len = std::hypot(mid.x, mid.y);
                if (len > 0) {
                    const double reach = FHalf / cosHalf;
                    out.push_back({v.x + mid.x / len * reach, v.y + mid.y / len * reach});
                }
            }
            out.push_back(b);
            break;
        }
        case TLineJoin::Bevel:
            out.push_back(b);
            break;
        }
        if (FStyle.join == TLineJoin::Round)
            out.back() = b;
    }
    // From the side point left of the end (in `out`) to the one right of it.
    void Cap(std::vector<TPoint>& out, TPoint end, TPoint d) const {
        const TPoint nl{d.y * FHalf, -d.x * FHalf};
        switch (FStyle.cap) {
        case TLineCap::Butt:
            break;
        case TLineCap::Square:
            out.push_back({end.x + nl.x + d.x * FHalf, end.y + nl.y + d.y * FHalf});
            out.push_back({end.x - nl.x + d.x * FHalf, end.y - nl.y + d.y * FHalf});
            break;
        case TLineCap::Round:
            AppendArc(out, end, FHalf, std::atan2(nl.y, nl.x), std::numbers::pi);
            out.pop_back();
            break;
        }
        out.push_back({end.x - nl.x, end.y - nl.y});
    }
    void Dot(std::vector<std::vector<TPoint>>& out, TPoint p) const {
        std::vector<TPoint> shape;
        if (FStyle.cap == TLineCap::Round) {
            AppendArc(shape, p, FHalf, 0, 2 * std::numbers::pi);
        } else if (FStyle.cap == TLineCap::Square) {
            shape = {{p.x - FHalf, p.y - FHalf},
                     {p.x + FHalf, p.y - FHalf},
                     {p.x + FHalf, p.y + FHalf},
                     {p.x - FHalf, p.y + FHalf}};
        }
        if (!shape.empty())
            out.push_back(std::move(shape));
    }

    TStrokeStyle FStyle;
    double FHalf;
};

// Straight colour from the paint at device point p.
struct TShader {
    const TPaint& paint;
    TAffine toPaint; // device to gradient coordinates

    // Premultiplied colour at a pixel centre.
    void At(double px, double py, float out[4]) const {
        TColor c = paint.color;
        if (paint.gradient)
            c = Gradient(*paint.gradient, toPaint.Apply({px, py}));
        const float a = c.a * paint.opacity;
        out[0] = c.r * a;
        out[1] = c.g * a;
        out[2] = c.b * a;
        out[3] = a;
    }

    static TColor Gradient(const TGradient& g, TPoint p) {
        if (g.stops.empty())
            return {};
        double t = 0;
        switch (g.kind) {
        case TGradient::Linear: {
            const double dx = g.end.x - g.start.x, dy = g.end.y - g.start.y;
            const double len2 = dx * dx + dy * dy;
            t = len2 > 0 ? ((p.x - g.start.x) * dx + (p.y - g.start.y) * dy) / len2 : 0;
            break;
        }
        case TGradient::Radial:
            t = g.radius > 0 ? Distance(p, g.start) / g.radius : 1;
            break;
        case TGradient::Sweep: {
            double a = std::atan2(p.y - g.start.y, p.x - g.start.x);
            if (a < 0)
                a += 2 * std::numbers::pi;
            t = a / (2 * std::numbers::pi);
            break;
        }
        }
        if (!std::isfinite(t))
            t = 0;
        switch (g.tile) {
        case TTileMode::Clamp:
            t = std::clamp(t, 0.0, 1.0);
            break;
        case TTileMode::Repeat:
            t -= std::floor(t);
            break;
        case TTileMode::Mirror: {
            t = std::fmod(std::fabs(t), 2.0);
            if (t > 1)
                t = 2 - t;
            break;
        }
        }
        const auto& s = g.stops;
        if (t <= s.front().offset)
            return s.front().color;
        if (t >= s.back().offset)
            return s.back().color;
        // The first stop at or past t (the stops are in order of their offsets).
        const size_t i = static_cast<size_t>(
            std::lower_bound(s.begin() + 1, s.end(), t,
                             [](const TGradientStop& stop, double v) { return stop.offset < v; }) -
            s.begin());
        const TGradientStop& lo = s[i - 1];
        const TGradientStop& hi = s[i];
        const float span = hi.offset - lo.offset;
        const float f = span > 0 ? static_cast<float>((t - lo.offset) / span) : 1.0f;
        // Interpolated with straight components, as Android's gradients are.
        const auto mix = [&](float l, float h) { return l + (h - l) * f; };
        return {mix(lo.color.r, hi.color.r), mix(lo.color.g, hi.color.g),
                mix(lo.color.b, hi.color.b), mix(lo.color.a, hi.color.a)};
    }
};

} // namespace

TCanvas::TCanvas(uint32_t width, uint32_t height, TRasterLimits limits)
    : FWidth(width), FHeight(height), FLimits(limits) {
    if (width == 0 || height == 0 || width > limits.maxSide || height > limits.maxSide)
        throw TVectorError("The canvas size " + std::to_string(width) + " x " +
                           std::to_string(height) + " is not supported");
    FPixels.assign(static_cast<size_t>(width) * height * 4, 0.0f);
    FMask.assign(static_cast<size_t>(width) * height, 0.0f);
}

TSpan TCanvas::Coverage(const TPath& path, const TAffine& toDevice, TFillRule rule) {
    const uint64_t before = FSegments + FCells;
    const std::vector<TPolyline> lines =
        TFlattener(FSegments, FLimits.maxSegments).Run(path, toDevice);
    TCells cells(FWidth, FHeight, FCover, FArea, FCells, FLimits.maxCells);
    for (const TPolyline& line : lines)
        cells.Polygon(line.points); // filling closes every piece
    Charge(FSegments + FCells - before, 0);
    return cells.Sweep(rule, FMask);
}

void TCanvas::Charge(uint64_t work, uint64_t area) {
    if (FLimits.meter == nullptr)
        return;
    FLimits.meter->Area(area);
    FLimits.meter->Work(work);
}

void TCanvas::ClearMask(const TSpan& span) {
    for (uint32_t y = span.y0; y <= span.y1 && span.x0 <= span.x1; ++y)
        std::fill_n(&FMask[static_cast<size_t>(y) * FWidth + span.x0], span.x1 - span.x0 + 1, 0.0f);
}

void TCanvas::FillPath(const TPath& path, const TAffine& toDevice, const TPaint& paint,
                       TFillRule rule) {
    const TSpan span = Coverage(path, toDevice, rule);
    Composite(span, paint, toDevice);
    ClearMask(span);
}

void TCanvas::StrokePath(const TPath& path, const TAffine& toDevice, const TPaint& paint,
                         const TStrokeStyle& style) {
    const uint64_t before = FSegments + FCells;
    const std::vector<TPolyline> lines =
        TFlattener(FSegments, FLimits.maxSegments).Run(path, toDevice);
    // Wider than this, a stroke covers the canvas anyway (and the arithmetic stays finite).
    TStrokeStyle bounded = style;
    if (!std::isfinite(bounded.width) || bounded.width > FarAway)
        bounded.width = std::isnan(bounded.width) ? 0 : FarAway;
    if (!std::isfinite(bounded.miterLimit))
        bounded.miterLimit = 4;
    const std::vector<std::vector<TPoint>> outlines = TStroker(bounded).Run(lines);
    TCells cells(FWidth, FHeight, FCover, FArea, FCells, FLimits.maxCells);
    uint64_t points = 0;
    for (const auto& outline : outlines) {
        points += outline.size();
        if (FSegments + points > FLimits.maxSegments)
            TooMuchWork();
        cells.Polygon(outline);
    }
    FSegments += points;
    Charge(FSegments + FCells - before, 0);
    const TSpan span = cells.Sweep(TFillRule::NonZero, FMask);
    Composite(span, paint, toDevice);
    ClearMask(span);
}

void TCanvas::FillAll(const TPaint& paint) {
    const TSpan all{0, FWidth - 1, 0, FHeight - 1};
    std::fill(FMask.begin(), FMask.end(), 1.0f);
    Composite(all, paint, {});
    ClearMask(all);
}

void TCanvas::Composite(const TSpan& span, const TPaint& paint, const TAffine& toDevice) {
    if (span.x0 <= span.x1 && span.y0 <= span.y1) {
        // A gradient pixel also searches its stops.
        const uint64_t pixels = uint64_t{span.x1 - span.x0 + 1} * uint64_t{span.y1 - span.y0 + 1};
        const uint64_t perPixel =
            paint.gradient ? 1 + std::bit_width(paint.gradient->stops.size()) : 1;
        Charge(pixels * perPixel, pixels);
    }
    const TShader shader{paint, toDevice.Inverse()};
    float src[4] = {};
    if (!paint.gradient)
        shader.At(0, 0, src);
    for (uint32_t y = span.y0; y <= span.y1 && span.x0 <= span.x1; ++y) {
        for (uint32_t x = span.x0; x <= span.x1; ++x) {
            const size_t i = static_cast<size_t>(y) * FWidth + x;
            float cov = FMask[i];
            if (!FClip.empty())
                cov *= FClip[i];
            if (cov <= 0)
                continue;
            if (paint.gradient)
                shader.At(x + 0.5, y + 0.5, src);
            float* d = &FPixels[i * 4];
            const float k = 1 - src[3] * cov;
            for (int c = 0; c < 4; ++c)
                d[c] = src[c] * cov + d[c] * k;
        }
    }
}

TMask TCanvas::FullMask(const TPath& path, const TAffine& toDevice, TFillRule rule) {
    Charge(FMask.size(), 0);
    const TSpan span = Coverage(path, toDevice, rule);
    TMask mask = FMask;
    ClearMask(span);
    return mask;
}

void TCanvas::ClipPath(const TPath& path, const TAffine& toDevice, TFillRule rule) {
    TMask mask = FullMask(path, toDevice, rule);
    if (!FClip.empty())
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] *= FClip[i];
    FClip = std::move(mask);
}

void TCanvas::MaskWithPath(const TPath& path, const TAffine& toDevice, TFillRule rule) {
    const TMask mask = FullMask(path, toDevice, rule);
    for (size_t i = 0; i < mask.size(); ++i)
        for (int c = 0; c < 4; ++c)
            FPixels[i * 4 + c] *= mask[i];
}

void TCanvas::DrawImage(const TImage& image, double x, double y, double w, double h) {
    if (image.width == 0 || image.height == 0 || !(w > 0) || !(h > 0))
        return;
    const auto premul = [&](int64_t sx, int64_t sy, double out[4]) {
        sx = std::clamp<int64_t>(sx, 0, image.width - 1);
        sy = std::clamp<int64_t>(sy, 0, image.height - 1);
        const uint8_t* p = &image.rgba[(static_cast<size_t>(sy) * image.width + sx) * 4];
        const double a = p[3] / 255.0;
        out[0] = p[0] / 255.0 * a;
        out[1] = p[1] / 255.0 * a;
        out[2] = p[2] / 255.0 * a;
        out[3] = a;
    };
    const double sx = image.width / w, sy = image.height / h; // source pixels per device pixel
    const auto x0 = static_cast<int64_t>(std::max(0.0, std::floor(x)));
    const auto y0 = static_cast<int64_t>(std::max(0.0, std::floor(y)));
    const auto x1 = static_cast<int64_t>(std::min(double(FWidth), std::ceil(x + w)));
    const auto y1 = static_cast<int64_t>(std::min(double(FHeight), std::ceil(y + h)));
    if (x0 < x1 && y0 < y1) {
        // A reduced image averages its source pixels under each device pixel.
        const uint64_t pixels = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
        const double footprint = std::max(1.0, std::ceil(sx)) * std::max(1.0, std::ceil(sy));
        Charge(static_cast<uint64_t>(std::min(1e18, pixels * footprint)), pixels);
    }
    for (int64_t py = y0; py < y1; ++py) {
        for (int64_t px = x0; px < x1; ++px) {
            // How much of this pixel the rectangle covers (its edges may cut it).
            const double cx = std::min(px + 1.0, x + w) - std::max(double(px), x);
            const double cy = std::min(py + 1.0, y + h) - std::max(double(py), y);
            double cov = std::max(0.0, cx) * std::max(0.0, cy);
            const size_t i = static_cast<size_t>(py) * FWidth + static_cast<size_t>(px);
            if (!FClip.empty())
                cov *= FClip[i];
            if (cov <= 0)
                continue;
            double src[4] = {0, 0, 0, 0};
            if (sx <= 1 && sy <= 1) {
                const double u = (px + 0.5 - x) * sx - 0.5, v = (py + 0.5 - y) * sy - 0.5;
                const double fu = std::floor(u), fv = std::floor(v);
                const double tu = u - fu, tv = v - fv;
                double s00[4], s10[4], s01[4], s11[4];
                const auto iu = static_cast<int64_t>(fu), iv = static_cast<int64_t>(fv);
                premul(iu, iv, s00);
                premul(iu + 1, iv, s10);
                premul(iu, iv + 1, s01);
                premul(iu + 1, iv + 1, s11);
                for (int c = 0; c < 4; ++c)
                    src[c] = (s00[c] * (1 - tu) + s10[c] * tu) * (1 - tv) +
                             (s01[c] * (1 - tu) + s11[c] * tu) * tv;
            } else {
                // The pixel's footprint in the source, each source pixel weighted by
                // how much of it lies inside.
                const double u0 = (px - x) * sx, u1 = u0 + sx, v0 = (py - y) * sy, v1 = v0 + sy;
                double total = 0;
                for (auto vy = static_cast<int64_t>(std::floor(v0)); vy < v1; ++vy) {
                    const double wy = std::min(vy + 1.0, v1) - std::max(double(vy), v0);
                    for (auto ux = static_cast<int64_t>(std::floor(u0)); ux < u1; ++ux) {
                        const double wx = std::min(ux + 1.0, u1) - std::max(double(ux), u0);
                        double s[4];
                        premul(ux, vy, s);
                        for (int c = 0; c < 4; ++c)
                            src[c] += s[c] * wx * wy;
                        total += wx * wy;
                    }
                }
                if (total > 0)
                    for (double& c : src)
                        c /= total;
            }
            float* d = &FPixels[i * 4];
            const double k = 1 - src[3] * cov;
            for (int c = 0; c < 4; ++c)
                d[c] = static_cast<float>(src[c] * cov + d[c] * k);
        }
    }
}

void TCanvas::DrawLayer(const TCanvas& layer, float opacity) {
    if (layer.FWidth != FWidth || layer.FHeight != FHeight)
        throw TVectorError("A layer does not have the canvas's size");
    Charge(FMask.size(), FMask.size());
    for (size_t i = 0; i < static_cast<size_t>(FWidth) * FHeight; ++i) {
        float k = opacity;
        if (!FClip.empty())
            k *= FClip[i];
        const float* s = &layer.FPixels[i * 4];
        float* d = &FPixels[i * 4];
        const float keep = 1 - s[3] * k;
        for (int c = 0; c < 4; ++c)
            d[c] = s[c] * k + d[c] * keep;
    }
}

void TCanvas::Tint(TColor color) {
    Charge(FMask.size(), 0);
    for (size_t i = 0; i < FPixels.size(); i += 4) {
        const float a = FPixels[i + 3] * color.a;
        FPixels[i] = color.r * a;
        FPixels[i + 1] = color.g * a;
        FPixels[i + 2] = color.b * a;
        FPixels[i + 3] = a;
    }
}

TImage TCanvas::ToImage() const {
    TImage image;
    image.width = FWidth;
    image.height = FHeight;
    image.rgba.resize(FPixels.size());
    for (size_t i = 0; i < FPixels.size(); i += 4) {
        const float a = std::clamp(FPixels[i + 3], 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c)
            image.rgba[i + c] = a > 0 ? static_cast<uint8_t>(std::lround(
                                            std::clamp(FPixels[i + c] / a, 0.0f, 1.0f) * 255))
                                      : 0;
        image.rgba[i + 3] = static_cast<uint8_t>(std::lround(a * 255));
    }
    return image;
}

} // namespace image
