#include "install/DeviceState.h"

#include <algorithm>

namespace install {
namespace {

constexpr TPhoneStatus kStatuses[] = {
    // NoPhone
    {"未连接手机或驱动未安装好，请确认手机已连接上电脑，并已安装好手机驱动！", TStatusColor::Red,
     true, ""},
    // OneReady
    {"正在为手机安装程序，请等待程序安装完成提示...", TStatusColor::WindowText, false, ""},
    // SeveralReady
    {"连接了多部手机，请选择要安装的手机", TStatusColor::WindowText, false, ""},
    // Unauthorized
    {"手机未允许USB调试：请在手机弹窗中点“允许”，没有弹窗请撤销授权后重新插线", TStatusColor::Red,
     false,
     "在手机上点“允许USB调试”，可勾选“始终允许使用这台计算机进行调试”。\r\n"
     "手机上没有弹窗时：在开发者选项中点“撤销USB调试授权”，然后拔下数据线重新插上。"},
    // Connecting
    {"手机正在连接，请稍候再点“安装”", TStatusColor::Red, false, ""},
    // Offline
    {"手机连接异常，请重新插拔数据线或换一个USB口", TStatusColor::Red, false,
     "重新插拔数据线或换一个USB口；仍不行时重启手机。"},
    // WrongMode
    {"手机处于恢复或刷机模式，请重启手机进入系统后再安装", TStatusColor::Red, false, ""},
    // AdbNotAnswering
    {"adb 没有响应，未能检查手机连接，请重新插拔手机后再试", TStatusColor::Red, true,
     "adb 在 30 "
     "秒内没有列出手机。请重新插拔手机；仍不行时关闭电脑上其他手机助手类程序或重启电脑。"},
    // Busy
    {"手机正被其他程序占用，请关闭电脑上其他手机助手类程序后重新插拔手机", TStatusColor::Red, false,
     "Windows 只允许一个程序使用手机的调试接口。请关闭电脑上其他手机助手或 adb "
     "类程序，再重新插拔手机。"},
};

static_assert(std::size(kStatuses) == static_cast<std::size_t>(TPhoneSituation::Busy) + 1);

bool IsConnecting(const TDevice& d) {
    return d.state == "authorizing" || d.state == "connecting";
}
bool IsWrongMode(const TDevice& d) {
    return d.state == "recovery" || d.state == "sideload" || d.state == "bootloader" ||
           d.state == "rescue";
}

} // namespace

TDeviceJudgement JudgeDevices(const std::vector<TDevice>& devices) {
    TDeviceJudgement judgement;
    for (const TDevice& device : devices)
        if (device.state == "device")
            judgement.ready.push_back(device);
    const auto any = [&](auto test) { return std::any_of(devices.begin(), devices.end(), test); };

    if (judgement.ready.size() == 1) {
        judgement.situation = TPhoneSituation::OneReady;
        // adb refuses a command that names no device when it lists more than
        // one connection, whatever their states.
        if (devices.size() > 1)
            judgement.serial = judgement.ready.front().serial;
    } else if (judgement.ready.size() > 1) {
        judgement.situation = TPhoneSituation::SeveralReady;
    } else if (any(IsConnecting)) {
        judgement.situation = TPhoneSituation::Connecting;
    } else if (any([](const TDevice& d) { return d.state == "unauthorized"; })) {
        judgement.situation = TPhoneSituation::Unauthorized;
    } else if (any([](const TDevice& d) { return d.state == "offline"; })) {
        judgement.situation = TPhoneSituation::Offline;
    } else if (any(IsWrongMode)) {
        judgement.situation = TPhoneSituation::WrongMode;
    } else if (any([](const TDevice& d) { return d.state == "busy"; })) {
        judgement.situation = TPhoneSituation::Busy;
    }
    return judgement;
}

const TPhoneStatus& PhoneStatus(TPhoneSituation situation) {
    return kStatuses[static_cast<std::size_t>(situation)];
}

bool ShouldLookAgain(TPhoneSituation situation) {
    return situation == TPhoneSituation::Connecting;
}

std::optional<TDeviceJudgement>
LookForPhones(IDeviceBridge& bridge, const std::function<bool(int ms)>& wait, TRetryPolicy policy) {
    TDeviceListing listing = bridge.List();
    bool notAnswering = listing.notAnswering;
    TDeviceJudgement judgement = JudgeDevices(listing.devices);
    for (int waited = 0; ShouldLookAgain(judgement.situation) && waited < policy.totalMs;
         waited += policy.intervalMs) {
        if (!wait(policy.intervalMs))
            return std::nullopt;
        listing = bridge.List();
        notAnswering = notAnswering || listing.notAnswering;
        judgement = JudgeDevices(listing.devices);
    }
    // A list that did not come in time is said so, not taken for "no phone".
    if (notAnswering && judgement.situation == TPhoneSituation::NoPhone)
        judgement.situation = TPhoneSituation::AdbNotAnswering;
    return judgement;
}

std::size_t PickerDefault(const std::vector<TDevice>& ready, std::string_view lastSerial) {
    if (lastSerial.empty())
        return 0;
    for (std::size_t i = 0; i < ready.size(); ++i)
        if (ready[i].serial == lastSerial)
            return i;
    return 0;
}

} // namespace install
