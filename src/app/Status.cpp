#include "app/Status.h"

#include "config/PermissionCatalogue.h"

#include <array>

namespace app {
namespace {

using C = TStatusColor;
using H = TDriverHint;

// The device list's time limit as the 没有响应 instruction below states it.
static_assert(install::kDeviceListTimeoutMs == 30000);

// Indexed by TStatusKind.
constexpr std::array<TStatus, 20> kStatuses = {{
    // The hint stays as it was: a damaged file says nothing about the phone.
    {"当前APK文件已损坏或者不完整，无法读取应用信息...", C::Red, H::Kept},
    {"点击“安装”按钮进行安装...", C::WindowText, H::Hidden},
    {"只能选择APK文件，请重新选择！", C::WindowText, H::Hidden},
    {"请先选择需要安装的APK文件，请点击\"打开APK\"按钮进行选择", C::WindowText, H::Hidden},
    // The one message that keeps the former colour: after a failed install it
    // stays red until the check has an answer, so the user still sees that
    // the last attempt failed while a new one starts.
    {"正在检查手机连接及加载手机驱动.....", C::Kept, H::Kept},
    {"未连接手机或驱动未安装好，请确认手机已连接上电脑，并已安装好手机驱动！", C::Red, H::Shown},
    {"正在为手机安装程序，请等待程序安装完成提示...", C::WindowText, H::Hidden},
    // The verdicts leave the hint as the install step left it (hidden).
    {install::kInstallSuccessText, C::Green, H::Kept},
    {install::kSignatureConflictText, C::Red, H::Kept},
    {install::kInstallFailureText, C::Red, H::Kept},
    {"正在读取APK信息…", C::WindowText, H::Kept},
    // Said once; the package itself is readable, so the colour is not a failure's.
    {config::kCatalogueDamagedText, C::WindowText, H::Kept},
    // The members may unpack, but the phone's reader refuses the archive: saying
    // "damaged" would hide that someone has changed it.
    {"安装包结构异常，可能被人改动过，手机会拒绝安装它！", C::Red, H::Kept},
    // The phone check's findings.
    {"连接了多部手机，请选择要安装的手机", C::WindowText, H::Hidden},
    {"手机未允许USB调试：请在手机弹窗中点“允许”，没有弹窗请撤销授权后重新插线", C::Red, H::Hidden,
     "在手机上点“允许USB调试”，可勾选“始终允许使用这台计算机进行调试”。\r\n"
     "手机上没有弹窗时：在开发者选项中点“撤销USB调试授权”，然后拔下数据线重新插上。"},
    {"手机正在连接，请稍候再点“安装”", C::Red, H::Hidden},
    {"手机连接异常，请重新插拔数据线或换一个USB口", C::Red, H::Hidden,
     "重新插拔数据线或换一个USB口；仍不行时重启手机。"},
    {"手机处于恢复或刷机模式，请重启手机进入系统后再安装", C::Red, H::Hidden},
    {"adb 没有响应，未能检查手机连接，请重新插拔手机后再试", C::Red, H::Shown,
     "adb 在 30 "
     "秒内没有列出手机。请重新插拔手机；仍不行时关闭电脑上其他手机助手类程序或重启电脑。"},
    {"手机正被其他程序占用，请关闭电脑上其他手机助手类程序后重新插拔手机", C::Red, H::Hidden,
     "Windows 只允许一个程序使用手机的调试接口。请关闭电脑上其他手机助手或 adb "
     "类程序，再重新插拔手机。"},
}};

static_assert(kStatuses.size() == static_cast<std::size_t>(TStatusKind::PhoneBusy) + 1);

} // namespace

const TStatus& StatusOf(TStatusKind kind) {
    return kStatuses.at(static_cast<size_t>(kind));
}

TStatusKind VerdictStatus(install::TInstallVerdict verdict) {
    switch (verdict) {
    case install::TInstallVerdict::Success:
        return TStatusKind::Installed;
    case install::TInstallVerdict::SignatureConflict:
        return TStatusKind::SignatureConflict;
    case install::TInstallVerdict::Failure:
        break;
    }
    return TStatusKind::InstallFailed;
}

TStatusKind PhoneStatusKind(install::TPhoneSituation situation) {
    using S = install::TPhoneSituation;
    switch (situation) {
    case S::NoPhone:
        return TStatusKind::NoPhone;
    case S::OneReady:
        return TStatusKind::Installing;
    case S::SeveralReady:
        return TStatusKind::SeveralPhones;
    case S::Unauthorized:
        return TStatusKind::Unauthorized;
    case S::Connecting:
        return TStatusKind::Connecting;
    case S::Offline:
        return TStatusKind::Offline;
    case S::WrongMode:
        return TStatusKind::WrongMode;
    case S::AdbNotAnswering:
        return TStatusKind::AdbNotAnswering;
    case S::Busy:
        break;
    }
    return TStatusKind::PhoneBusy;
}

} // namespace app
