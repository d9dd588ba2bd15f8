// What a phone's USB side looks like to the host: the descriptors a real Android
// phone in "file transfer + USB debugging" mode returns (an MTP interface and adbd's
// interface, class 0xFF/0x42/0x01, each with its bulk endpoints), at full, high or
// SuperSpeed. Portable, so the native tests walk the same bytes the WinUSB stand-in
// serves under Wine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usb_phone {

struct TIdentity {
    std::uint16_t vendor = 0x18D1; // Google
    std::uint16_t product = 0x4EE7;
    std::string manufacturer = "Google";
    std::string productName = "Pixel 7";
    std::string serial = "28131FDH2000X1";
};

enum class TSpeed { Full, High, Super };

// wMaxPacketSize of a bulk endpoint at that speed.
inline std::uint16_t BulkMaxPacket(TSpeed speed) {
    return speed == TSpeed::Full ? 64 : speed == TSpeed::High ? 512 : 1024;
}

// The ADB interface's endpoints: OUT 0x02 (host to phone), IN 0x83.
constexpr std::uint8_t kAdbOut = 0x02, kAdbIn = 0x83;
constexpr std::uint8_t kAdbInterfaceNumber = 1;

// String descriptor indexes.
constexpr std::uint8_t kManufacturerIndex = 1, kProductIndex = 2, kSerialIndex = 3, kMtpIndex = 4,
                       kAdbIndex = 5;

inline void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline std::vector<std::uint8_t> DeviceDescriptor(const TIdentity& id, TSpeed speed) {
    std::vector<std::uint8_t> d = {18, 1};
    Put16(d, speed == TSpeed::Super ? 0x0320 : 0x0200);
    d.insert(d.end(), {0, 0, 0});
    d.push_back(speed == TSpeed::Super ? 9 : 64); // bMaxPacketSize0 (2^9 on SuperSpeed)
    Put16(d, id.vendor);
    Put16(d, id.product);
    Put16(d, 0x0440);
    d.insert(d.end(), {kManufacturerIndex, kProductIndex, kSerialIndex, 1});
    return d;
}

inline void Endpoint(std::vector<std::uint8_t>& d, std::uint8_t address, std::uint8_t type,
                     std::uint16_t maxPacket, std::uint8_t interval, TSpeed speed) {
    d.insert(d.end(), {7, 5, address, type});
    Put16(d, maxPacket);
    d.push_back(interval);
    if (speed == TSpeed::Super) {
        // SuperSpeed endpoint companion: bursts of up to 16 packets on bulk pipes.
        d.insert(d.end(), {6, 0x30, static_cast<std::uint8_t>(type == 2 ? 15 : 0), 0});
        Put16(d, type == 2 ? 0 : maxPacket);
    }
}

// The whole configuration: configuration, MTP interface (3 endpoints), ADB interface.
inline std::vector<std::uint8_t> ConfigurationDescriptor(TSpeed speed) {
    const std::uint16_t bulk = BulkMaxPacket(speed);
    std::vector<std::uint8_t> d = {
        9, 2, 0, 0, 2, 1, 0, 0x80, static_cast<std::uint8_t>(speed == TSpeed::Super ? 112 : 250)};
    d.insert(d.end(), {9, 4, 0, 0, 3, 0x06, 0x01, 0x01, kMtpIndex});
    Endpoint(d, 0x81, 2, bulk, 0, speed);
    Endpoint(d, 0x01, 2, bulk, 0, speed);
    Endpoint(d, 0x82, 3, 28, 6, speed);
    d.insert(d.end(), {9, 4, kAdbInterfaceNumber, 0, 2, 0xFF, 0x42, 0x01, kAdbIndex});
    Endpoint(d, kAdbOut, 2, bulk, 0, speed);
    Endpoint(d, kAdbIn, 2, bulk, 0, speed);
    d[2] = static_cast<std::uint8_t>(d.size());
    d[3] = static_cast<std::uint8_t>(d.size() >> 8);
    return d;
}

// A string descriptor (UTF-16LE; the texts here are ASCII). Index 0: the languages.
inline std::vector<std::uint8_t> StringDescriptor(const TIdentity& id, std::uint8_t index) {
    std::string text;
    switch (index) {
    case 0:
        return {4, 3, 0x09, 0x04}; // English (United States)
    case kManufacturerIndex:
        text = id.manufacturer;
        break;
    case kProductIndex:
        text = id.productName;
        break;
    case kSerialIndex:
        text = id.serial;
        break;
    case kMtpIndex:
        text = "MTP";
        break;
    case kAdbIndex:
        text = "ADB Interface";
        break;
    default:
        return {};
    }
    std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text)
        Put16(d, static_cast<std::uint8_t>(c));
    return d;
}

} // namespace usb_phone
