// The devices as adb lists them: from `adb devices -l` text (adb.exe's output and an
// adb server's host:devices-l answer alike), and from the CNXN banner of a device
// the host reaches itself (USB, emulator ports).
#pragma once

#include "adb/Connection.h"

#include <string>
#include <string_view>
#include <vector>

namespace adb {

// One line of the device list.
struct TDeviceInfo {
    std::string serial = {}; // may hold blanks
    std::string state = {}; // device, unauthorized, offline, authorizing, connecting, recovery, …
    // Empty when adb did not name them.
    std::string product = {}, model = {}, device = {}, transportId = {};
    bool operator==(const TDeviceInfo&) const = default;
};

// The phones of `adb devices -l` (or `adb devices`), in the order listed.
// Lines end in CR LF or LF; adb's own chatter ("* daemon started successfully",
// "adb server version … killing...", the heading) and lines whose state is no
// state adb knows are left out.
std::vector<TDeviceInfo> ParseDeviceList(std::string_view output);

// A device we connected to ourselves.
TDeviceInfo DeviceInfoFromBanner(std::string serial, const TBanner& banner);

} // namespace adb
