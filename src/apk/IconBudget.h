#pragma once
#include "image/WorkMeter.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace apk {

// What one icon may ask for, far above what launcher icons use: the vector icons of
// real packages have at most a few dozen paths of about a hundred commands, and
// gradients of two or three stops, and cover their canvas a few dozen times over.
struct TIconLimits {
    uint32_t maxPaths = 1000;         // <path> and <clip-path> elements, all vectors together
    uint64_t maxPathCommands = 20000; // drawing commands in their path data
    uint32_t maxGradientStops = 64;   // in one gradient
    uint32_t maxDrawnArea = 512;      // composited pixels, counted in whole canvases
    uint64_t maxWork = 1ull << 25;    // image::TWorkMeter units: a few tenths of a second
    uint64_t stepUnits = 1u << 18;    // between two questions whether to go on
};

// The budget of drawing one icon of canvasSide x canvasSide pixels; past any limit the
// drawing fails with TDrawingTooComplex. `goOn` is asked between steps of work
// (see TWorkMeter).
class TIconBudget {
  public:
    TIconBudget(const TIconLimits& limits, uint32_t canvasSide, std::function<bool()> goOn = {});
    TIconBudget(const TIconBudget&) = delete;
    TIconBudget& operator=(const TIconBudget&) = delete;

    // A path (or clip path) of the drawing with this many commands.
    void CountPath(size_t commands);
    // A gradient of this many stops.
    void CheckGradientStops(size_t stops) const;
    image::TWorkMeter& Meter() { return FMeter; }

  private:
    TIconLimits FLimits;
    image::TWorkMeter FMeter;
    uint64_t FPaths = 0, FCommands = 0;
};

} // namespace apk
