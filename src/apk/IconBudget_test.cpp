#include "apk/IconBudget.h"
#include "apk/PackageIcon.h"

#include <gtest/gtest.h>

namespace apk {
namespace {

const std::string Budget = std::string(POMELUX_FIXTURES) + "/apk/budget/";

// Each package of scripts/make-icon-budget-fixtures in the window's 72-pixel box: the
// one at every limit is drawn, each past one limit is given up as too complex. Either
// way the drawing stays within its work budget: it never asks to go on more often than
// the budget has steps.
TEST(IconBudget, EachLimitGivesUpTheIconWithinTheBudget) {
    const struct {
        const char* apk;
        TIconProblem problem;
    } cases[] = {
        {"heavy.apk", TIconProblem::None},          {"paths.apk", TIconProblem::TooComplex},
        {"commands.apk", TIconProblem::TooComplex}, {"stops.apk", TIconProblem::TooComplex},
        {"area.apk", TIconProblem::TooComplex},     {"work.apk", TIconProblem::TooComplex},
        {"bomb.apk", TIconProblem::TooComplex},
    };
    const TIconLimits limits;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apk);
        uint64_t steps = 0;
        const TPackageIcon icon =
            LoadPackageIcon(Budget + c.apk, "res/drawable/ic.xml", 72, IconDensityForBox(72),
                            limits, [&steps] { return ++steps, true; });
        EXPECT_EQ(icon.problem, c.problem);
        EXPECT_EQ(icon.image.has_value(), c.problem == TIconProblem::None);
        if (icon.image) {
            EXPECT_EQ(icon.image->width, 72u);
        }
        EXPECT_LE(steps, limits.maxWork / limits.stepUnits + 1);
    }
}

// The heavy icon takes many steps; a caller that stops at the third gets nothing.
TEST(IconBudget, ACallerEndsTheDrawingBetweenSteps) {
    int asked = 0;
    const TPackageIcon icon =
        LoadPackageIcon(Budget + "heavy.apk", "res/drawable/ic.xml", 72, IconDensityForBox(72), {},
                        [&asked] { return ++asked < 3; });
    EXPECT_EQ(icon.problem, TIconProblem::Cancelled);
    EXPECT_FALSE(icon.image);
    EXPECT_EQ(asked, 3);
}

TEST(IconBudget, TheMeterCountsWorkAndAreaAgainstTheirLimits) {
    image::TWorkMeter meter;
    meter.maxWork = 100;
    meter.maxArea = 10;
    meter.stepUnits = 30;
    int steps = 0;
    meter.goOn = [&steps] { return ++steps, true; };
    meter.Work(29);
    meter.Work(30);
    meter.Area(10);
    EXPECT_EQ(steps, 2); // at 0 and past 30
    EXPECT_THROW(meter.Area(1), image::TDrawingTooComplex);
    meter.Work(41);
    EXPECT_THROW(meter.Work(1), image::TDrawingTooComplex);
    image::TWorkMeter huge;
    huge.maxWork = 100;
    EXPECT_THROW(huge.Work(UINT64_MAX), image::TDrawingTooComplex); // no wrap-around
}

} // namespace
} // namespace apk
