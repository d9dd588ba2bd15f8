/*
 * Checks the status table through its two mappings and over every row: each install verdict and
 * each phone situation must reach its own text, colour, hint and details. The rules that hold for
 * all rows are checked row by row.
 */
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

TEST(Status, OnlyTheDeviceCheckKeepsTheColourAndOnlyAMissingPhoneShowsTheHint) {
    // Walks every TStatusKind by casting 0 through PhoneBusy, so a kind added after PhoneBusy
    // would go unchecked here; Status.cpp's static_assert ties the table's size to the same last
    // member.
    for (int i = 0; i <= static_cast<int>(TStatusKind::PhoneBusy); ++i) {
        const auto kind = static_cast<TStatusKind>(i);
        const TStatus& status = StatusOf(kind);
        SCOPED_TRACE(std::string(status.text));
        EXPECT_FALSE(status.text.empty());
        // Each text is one line, with neither a carriage return nor a line feed; longer wording
        // belongs in details.
        EXPECT_EQ(status.text.find_first_of("\r\n"), std::string_view::npos);
        // Checking is the only row whose colour is Kept, and only NoPhone and AdbNotAnswering show
        // the driver hint.
        EXPECT_EQ(status.color == TStatusColor::Kept, kind == TStatusKind::Checking);
        EXPECT_EQ(status.driverHint == TDriverHint::Shown,
                  kind == TStatusKind::NoPhone || kind == TStatusKind::AdbNotAnswering);
    }
}

TEST(Status, EachPhoneSituationHasItsLine) {
    using S = install::TPhoneSituation;
    using C = TStatusColor;
    using H = TDriverHint;
    const struct {
        S situation;
        std::string_view text;
        TStatusColor color;
        TDriverHint hint;
        bool details;
    } cases[] = {
        {S::NoPhone, "未连接手机或驱动未安装好，请确认手机已连接上电脑，并已安装好手机驱动！",
         C::Red, H::Shown, false},
        // One ready phone is installed on at once: its line is the install's.
        {S::OneReady, "正在为手机安装程序，请等待程序安装完成提示...", C::WindowText, H::Hidden,
         false},
        {S::SeveralReady, "连接了多部手机，请选择要安装的手机", C::WindowText, H::Hidden, false},
        {S::Unauthorized, "手机未允许USB调试：请在手机弹窗中点“允许”，没有弹窗请撤销授权后重新插线",
         C::Red, H::Hidden, true},
        {S::Connecting, "手机正在连接，请稍候再点“安装”", C::Red, H::Hidden, false},
        {S::Offline, "手机连接异常，请重新插拔数据线或换一个USB口", C::Red, H::Hidden, true},
        {S::WrongMode, "手机处于恢复或刷机模式，请重启手机进入系统后再安装", C::Red, H::Hidden,
         false},
        {S::AdbNotAnswering, "adb 没有响应，未能检查手机连接，请重新插拔手机后再试", C::Red,
         H::Shown, true},
        {S::Busy, "手机正被其他程序占用，请关闭电脑上其他手机助手类程序后重新插拔手机", C::Red,
         H::Hidden, true},
    };
    for (const auto& c : cases) {
        const TStatus& status = StatusOf(PhoneStatusKind(c.situation));
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.color, c.color);
        EXPECT_EQ(status.driverHint, c.hint);
        // Each row has a details text exactly when the case says so.
        EXPECT_EQ(!status.details.empty(), c.details);
    }
}

} // namespace
} // namespace app
