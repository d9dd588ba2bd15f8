// The devices the host reaches itself (USB, emulator ports), from each device's CNXN
// banner. An adb server's host:devices-l text is `adb devices -l` text: the program
// reads it with the same parser as adb.exe's output.
#pragma once

#include "adb/Connection.h"

#include <string>
#include <string_view>
#include <vector>

namespace adb {

struct TDeviceInfo {
    std::string serial;
    std::string state; // device, unauthorized, offline, authorizing, recovery...
    std::string product;
    std::string model;
    std::string device;
    std::string transportId;
};

// A device we connected to ourselves.
TDeviceInfo DeviceInfoFromBanner(std::string serial, const TBanner& banner);

// Tries each loopback port in turn: a port where nothing listens costs a refused
// connect; one that answers but does not speak ADB within `probe` is dropped; a device
// that wants a key we cannot give is listed as "unauthorized". The caller's options
// give the keys; no public key is offered during a scan (no prompt on a phone).
std::vector<TDeviceInfo> ScanLoopbackPorts(const std::vector<std::uint16_t>& ports,
                                           const TAuthKeys& keys, TDuration probe);

} // namespace adb
