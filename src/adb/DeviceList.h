// The devices the host can install onto: from an adb server's host:devices-l text,
// or from our own scan (USB, emulator ports) and each device's CNXN banner.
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

// Lines "serial<blanks>state [product:x model:y device:z transport_id:n]"; a serial may
// hold blanks, so the state is the last word before the key:value tail. Noise lines
// ("List of devices attached", "* daemon started", "adb server ...") are skipped.
std::vector<TDeviceInfo> ParseDevicesList(std::string_view text);

// A device we connected to ourselves.
TDeviceInfo DeviceInfoFromBanner(std::string serial, const TBanner& banner);

// Tries each loopback port in turn: a port where nothing listens costs a refused
// connect; one that answers but does not speak ADB within `probe` is dropped; a device
// that wants a key we cannot give is listed as "unauthorized". The caller's options
// give the keys; no public key is offered during a scan (no prompt on a phone).
std::vector<TDeviceInfo> ScanLoopbackPorts(const std::vector<std::uint16_t>& ports,
                                           const TAuthKeys& keys, TDuration probe);

} // namespace adb
