#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/DeviceBridge.h"

namespace install {

// What the device list means for an installation.
enum class TPhoneSituation {
    NoPhone,         // nothing listed (or only lines that are no phone)
    OneReady,        // exactly one phone in state "device": install on it
    SeveralReady,    // more than one: the user picks one
    Unauthorized,    // USB debugging not yet allowed on the phone
    Connecting,      // authorizing or connecting: look again (kConnectingRetry)
    Offline,         // listed but not answering
    WrongMode,       // recovery, sideload, bootloader or rescue
    AdbNotAnswering, // the device list did not come within kDeviceListTimeoutMs
    Busy,            // a USB phone that another program holds (the built-in host's "busy")
};

struct TDeviceJudgement {
    TPhoneSituation situation = TPhoneSituation::NoPhone;
    std::vector<TDevice> ready; // the phones in state "device", in list order
    // OneReady: the serial to name with -s; empty when the phone is the only
    // line of the list, so the command line stays as with one phone.
    std::string serial;
};

// The judgement of a device list. When no phone is ready, the state that needs
// the user's hand most decides: connecting, then unauthorized, offline, a
// recovery mode, nothing.
TDeviceJudgement JudgeDevices(const std::vector<TDevice>& devices);

// A phone that is still authorizing or connecting is looked at again every
// intervalMs until totalMs have passed since the first list; the window runs
// the loop (keeping its messages flowing) and judges the last list it got.
struct TRetryPolicy {
    int intervalMs;
    int totalMs;
};
inline constexpr TRetryPolicy kConnectingRetry{500, 5000};
bool ShouldLookAgain(TPhoneSituation situation);

// Lists the phones and judges them, looking again by the policy while one is
// still connecting. wait(ms) lets that time pass (the window keeps its messages
// flowing meanwhile) and gives false when the check is abandoned (the window is
// closing): then nothing is judged and no installation may follow. No phone
// after a list that did not come in time is AdbNotAnswering.
std::optional<TDeviceJudgement> LookForPhones(IDeviceBridge& bridge,
                                              const std::function<bool(int ms)>& wait,
                                              TRetryPolicy policy = kConnectingRetry);

// How long adb.exe may take to list the phones before the check gives up on it
// (AdbNotAnswering).
inline constexpr unsigned kDeviceListTimeoutMs = 30000;

// The picker's first selection: the phone chosen last time in this run of the
// program when it is listed again, else the first.
std::size_t PickerDefault(const std::vector<TDevice>& ready, std::string_view lastSerial);

} // namespace install
