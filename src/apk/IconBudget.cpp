#include "apk/IconBudget.h"

namespace apk {

TIconBudget::TIconBudget(const TIconLimits& limits, uint32_t canvasSide, std::function<bool()> goOn)
    : FLimits(limits) {
    FMeter.maxWork = limits.maxWork;
    FMeter.maxArea = static_cast<uint64_t>(limits.maxDrawnArea) * canvasSide * canvasSide;
    FMeter.stepUnits = limits.stepUnits;
    FMeter.goOn = std::move(goOn);
}

void TIconBudget::CountPath(size_t commands) {
    if (++FPaths > FLimits.maxPaths)
        throw image::TDrawingTooComplex("The icon has more paths than an icon may have");
    FCommands += commands;
    if (FCommands > FLimits.maxPathCommands)
        throw image::TDrawingTooComplex(
            "The icon's paths have more commands than an icon may have");
    FMeter.Work(commands);
}

void TIconBudget::CheckGradientStops(size_t stops) const {
    if (stops > FLimits.maxGradientStops)
        throw image::TDrawingTooComplex(
            "A gradient of the icon has more stops than an icon may have");
}

} // namespace apk
