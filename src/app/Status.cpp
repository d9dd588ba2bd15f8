#include "app/Status.h"

#include "config/PermissionCatalogue.h"

#include <array>

namespace app {
namespace {

using C = TStatusColor;
using H = TDriverHint;

// Indexed by TStatusKind.
constexpr std::array<TStatus, 14> kStatuses = {{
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
    // The no-phone outcome, with the reason it was given up.
    {"adb 没有响应：未连接手机或驱动未安装好，请确认手机已连接上电脑，并已安装好手机驱动！", C::Red,
     H::Shown},
    // Said once; the package itself is readable, so the colour is not a failure's.
    {config::kCatalogueDamagedText, C::WindowText, H::Kept},
    // The members may unpack, but the phone's reader refuses the archive: saying
    // "damaged" would hide that someone has changed it.
    {"安装包结构异常，可能被人改动过，手机会拒绝安装它！", C::Red, H::Kept},
}};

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

} // namespace app
