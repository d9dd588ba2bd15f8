#pragma once
#include "base/Error.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace image {

// A drawing that cannot be drawn: bad path data, a reference cycle, work beyond the
// limits, an element the renderer does not know. The caller falls back to a bitmap.
class TVectorError : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

struct TPoint {
    double x = 0, y = 0;
};

// A 2x3 affine transform: x' = a*x + c*y + e, y' = b*x + d*y + f.
struct TAffine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    TPoint Apply(TPoint p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // (this * other)(p) == this(other(p)): `other` is applied first.
    TAffine operator*(const TAffine& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
    }
    double Determinant() const { return a * d - b * c; }
    // The inverse; the identity when the transform is singular (nothing is drawn
    // through a singular transform anyway, its paths have no area).
    TAffine Inverse() const;

    static TAffine Translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static TAffine Scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static TAffine Rotate(double degrees);
};

// A path as drawing commands; elliptical arcs are already turned into cubic curves.
struct TPath {
    enum class TVerb : uint8_t { Move, Line, Quad, Cubic, Close };
    std::vector<TVerb> verbs;
    std::vector<TPoint> points; // 1 per Move/Line, 2 per Quad, 3 per Cubic, 0 per Close

    void MoveTo(TPoint p);
    void LineTo(TPoint p);
    void QuadTo(TPoint c, TPoint p);
    void CubicTo(TPoint c1, TPoint c2, TPoint p);
    void Close();
    // An SVG elliptical arc from `from` to `to` (radii, x-axis rotation in degrees, flags),
    // as cubic curves; a line when a radius is zero, nothing when the ends coincide.
    void ArcTo(TPoint from, double rx, double ry, double rotation, bool largeArc, bool sweep,
               TPoint to);
};

// Reads SVG path data (the `android:pathData` of a vector drawable): every command of
// the grammar in both cases, implicit repeats, packed numbers ("1.5.5", "1e-3") and
// packed arc flags ("001"). Throws TVectorError on a syntax error.
TPath ParsePathData(std::string_view text);

} // namespace image
