#include "app/Status.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Status, EachVerdictReportsItsOwnTextInItsColour) {
    using V = install::TInstallVerdict;
    const struct {
        V verdict;
        std::string_view text;
        TStatusColor color;
    } cases[] = {{V::Success, "程序安装成功！", TStatusColor::Green},
                 {V::SignatureConflict,
                  "程序安装失败，安装包签名错误，请先卸载手机上原版程序再安装！",
                  TStatusColor::Red},
                 {V::Failure, "程序安装失败！", TStatusColor::Red}};
    for (const auto& c : cases) {
        const TStatus& status = StatusOf(VerdictStatus(c.verdict));
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.color, c.color);
        // The install step has hidden the hint already; the verdict leaves it so.
        EXPECT_EQ(status.driverHint, TDriverHint::Kept);
    }
}

TEST(Status, OnlyTheDeviceCheckKeepsTheColourAndOnlyNoPhoneShowsTheHint) {
    for (int i = 0; i <= static_cast<int>(TStatusKind::InstallFailed); ++i) {
        const auto kind = static_cast<TStatusKind>(i);
        SCOPED_TRACE(std::string(StatusOf(kind).text));
        EXPECT_FALSE(StatusOf(kind).text.empty());
        EXPECT_EQ(StatusOf(kind).color == TStatusColor::Kept, kind == TStatusKind::Checking);
        EXPECT_EQ(StatusOf(kind).driverHint == TDriverHint::Shown, kind == TStatusKind::NoPhone);
    }
}

} // namespace
} // namespace app
