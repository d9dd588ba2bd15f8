#include "install/DeviceState.h"

#include <algorithm>

namespace install {
namespace {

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
