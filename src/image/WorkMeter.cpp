/*
 * Counts a drawing's work and composited area against their budgets, throwing when either is
 * passed, and polls goOn every stepUnits units of work.
 */
#include "image/WorkMeter.h"

namespace image {

void TWorkMeter::Work(uint64_t units) {
    // Saturates at maxWork + 1 so the sum cannot wrap past the budget: with FWork = maxWork - 2
    // and units = 5 it becomes maxWork + 1.
    FWork = units > maxWork - FWork ? maxWork + 1 : FWork + units;
    if (FWork > maxWork)
        throw TDrawingTooComplex("The drawing needs more work than an icon may take");
    // FNextStep starts at 0, so the first Work call made with goOn set polls it at once.
    if (goOn && FWork >= FNextStep) {
        FNextStep = FWork + stepUnits;
        if (!goOn())
            throw TDrawingCancelled();
    }
}

void TWorkMeter::Area(uint64_t pixels) {
    FArea = pixels > maxArea - FArea ? maxArea + 1 : FArea + pixels;
    if (FArea > maxArea)
        throw TDrawingTooComplex("The drawing covers its canvas more often than an icon may");
}

} // namespace image
