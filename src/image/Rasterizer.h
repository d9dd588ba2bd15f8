#pragma once
#include "image/PngDecoder.h"
#include "image/VectorPath.h"
#include "image/WorkMeter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace image {

// A colour with straight (not premultiplied) components from 0 to 1.
struct TColor {
    float r = 0, g = 0, b = 0, a = 0;

    static TColor FromArgb(uint32_t argb) {
        return {((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                (argb & 0xFF) / 255.0f, (argb >> 24) / 255.0f};
    }
};

enum class TFillRule { NonZero, EvenOdd };
enum class TLineCap { Butt, Round, Square };
enum class TLineJoin { Miter, Round, Bevel };
enum class TTileMode { Clamp, Repeat, Mirror };

struct TStrokeStyle {
    double width = 1; // in device pixels
    TLineCap cap = TLineCap::Butt;
    TLineJoin join = TLineJoin::Miter;
    double miterLimit = 4;
};

struct TGradientStop {
    float offset = 0;
    TColor color;
};

// A gradient in the coordinates of the path it fills. Linear: from `start` to `end`.
// Radial: centre `start`, radius `radius`. Sweep: centre `start`, from the +x axis
// turning towards +y.
struct TGradient {
    enum TKind { Linear, Radial, Sweep };
    TKind kind = Linear;
    TPoint start, end;
    double radius = 0;
    std::vector<TGradientStop> stops; // by ascending offset
    TTileMode tile = TTileMode::Clamp;
};

struct TPaint {
    TColor color;                              // used when there is no gradient
    std::shared_ptr<const TGradient> gradient; // optional
    float opacity = 1;                         // multiplies either

    static TPaint Solid(TColor color) {
        TPaint paint;
        paint.color = color;
        return paint;
    }
};

// Bounds on the work of one drawing, so that any input finishes in bounded time:
// beyond them the drawing fails with TVectorError.
struct TRasterLimits {
    uint64_t maxSegments = 1u << 18; // flattened line segments
    uint64_t maxCells = 1ull << 24;  // pixel cells that the edges cross
    uint32_t maxSide = 4096;         // of the canvas
    // Shared by every canvas of one drawing, when given: their work and composited
    // area against one budget, and the drawing's steps (see TWorkMeter).
    TWorkMeter* meter = nullptr;
};

// A coverage mask: one value from 0 to 1 per pixel.
using TMask = std::vector<float>;

// The pixels (inclusive bounds) that a drawing step touched; empty when x0 > x1.
struct TSpan {
    uint32_t x0 = 1, x1 = 0, y0 = 1, y1 = 0;
};

// An RGBA canvas with premultiplied float pixels, drawn by an anti-aliasing scanline
// rasteriser: every edge adds its signed area and cover to the pixel cells it crosses,
// and a sweep along each row turns them into exact coverage for the fill rule.
class TCanvas {
  public:
    TCanvas(uint32_t width, uint32_t height, TRasterLimits limits = {});

    uint32_t Width() const { return FWidth; }
    uint32_t Height() const { return FHeight; }
    const TRasterLimits& Limits() const { return FLimits; }

    // `toDevice` maps path (and gradient) coordinates to pixels; pixel centres are at .5.
    void FillPath(const TPath& path, const TAffine& toDevice, const TPaint& paint, TFillRule rule);
    // The stroke is built in device space with the style's width, as Android draws
    // a vector's paths after transforming them.
    void StrokePath(const TPath& path, const TAffine& toDevice, const TPaint& paint,
                    const TStrokeStyle& style);
    // Fills the whole canvas (within the clip).
    void FillAll(const TPaint& paint);
    // Draws `image` into the device rectangle (x, y, w, h): bilinear when enlarging,
    // averaged over each pixel's footprint when reducing.
    void DrawImage(const TImage& image, double x, double y, double w, double h);

    // Composites another canvas of the same size over this one (source-over, within
    // the clip), its pixels scaled by `opacity`.
    void DrawLayer(const TCanvas& layer, float opacity);
    // Keeps the alpha of every pixel and gives it the colour (source-in).
    void Tint(TColor color);

    // The clip that later drawing is limited to; empty means none.
    const TMask& Clip() const { return FClip; }
    void SetClip(TMask clip) { FClip = std::move(clip); }
    // Narrows the clip to the inside of the path.
    void ClipPath(const TPath& path, const TAffine& toDevice, TFillRule rule);
    // Keeps only what lies inside the path, with anti-aliased edges (destination-in).
    void MaskWithPath(const TPath& path, const TAffine& toDevice, TFillRule rule);

    // Straight-alpha RGBA, 8 bits per sample.
    TImage ToImage() const;

  private:
    // The path's coverage into FMask; the caller clears the span again after use.
    TSpan Coverage(const TPath& path, const TAffine& toDevice, TFillRule rule);
    TMask FullMask(const TPath& path, const TAffine& toDevice, TFillRule rule);
    void ClearMask(const TSpan& span);
    void Composite(const TSpan& span, const TPaint& paint, const TAffine& toDevice);
    // Tells the meter, if any, of work done or about to be done.
    void Charge(uint64_t work, uint64_t area);

    uint32_t FWidth, FHeight;
    TRasterLimits FLimits;
    uint64_t FSegments = 0, FCells = 0;
    std::vector<float> FPixels; // premultiplied RGBA
    TMask FClip;
    TMask FMask;                      // coverage of the step being drawn, else zero
    std::vector<float> FCover, FArea; // the rasteriser's cells, zero between steps
};

} // namespace image
