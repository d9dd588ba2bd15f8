#pragma once
#include "image/VectorPath.h"

#include <cstdint>
#include <functional>

namespace image {

// A drawing that needs more work than its budget allows: given up, not damaged.
class TDrawingTooComplex : public TVectorError {
  public:
    using TVectorError::TVectorError;
};

// A drawing ended because its caller no longer wants it (the window is closing, or
// another package took its place).
class TDrawingCancelled : public TVectorError {
  public:
    TDrawingCancelled() : TVectorError("The drawing was cancelled") {}
};

// The work of one drawing, over all its canvases and the files it reads, against one
// budget. Units are rough steps of equal cost: a byte of a member read, a flattened
// segment, an edge cell, a composited pixel (a gradient pixel counting also its
// search among the stops). Past `maxWork` units, or past `maxArea` composited pixels,
// the drawing fails with TDrawingTooComplex. Every `stepUnits` units `goOn` is asked
// whether to go on (the window answers its messages there); false ends the drawing
// with TDrawingCancelled.
class TWorkMeter {
  public:
    uint64_t maxWork = UINT64_MAX;
    uint64_t maxArea = UINT64_MAX;
    uint64_t stepUnits = 1u << 18;
    std::function<bool()> goOn;

    void Work(uint64_t units);
    void Area(uint64_t pixels);
    uint64_t WorkDone() const { return FWork; }
    uint64_t AreaDone() const { return FArea; }

  private:
    uint64_t FWork = 0, FArea = 0, FNextStep = 0;
};

} // namespace image
