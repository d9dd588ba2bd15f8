#pragma once
// The USB facts of an ADB interface, decided from descriptor bytes and pipe
// information alone, so the choice is tested without a phone. The Win32 calls that
// fetch them live in UsbTransport-win.cpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace adb {

// bInterfaceClass/SubClass/Protocol of adbd's interface.
constexpr std::uint8_t kAdbClass = 0xFF, kAdbSubclass = 0x42, kAdbProtocol = 0x01;

struct TUsbEndpoint {
    std::uint8_t address = 0;    // bit 0x80 set: IN (device to host)
    std::uint8_t attributes = 0; // low two bits: 2 = bulk
    std::uint16_t maxPacketSize = 0;
};

// The two bulk pipes of an ADB interface.
struct TAdbPipes {
    TUsbEndpoint read;  // IN
    TUsbEndpoint write; // OUT
};

bool IsAdbInterface(std::uint8_t interfaceClass, std::uint8_t subclass, std::uint8_t protocol);

// From the endpoints of an ADB interface: the bulk endpoint with bit 0x80 reads, the
// other bulk endpoint writes. Nothing when the interface does not have exactly one
// bulk endpoint each way (adbd has just these two).
std::optional<TAdbPipes> ChooseAdbPipes(std::span<const TUsbEndpoint> endpoints);

// A write of this size ends exactly on a packet boundary, so the device would not see
// the transfer end without a zero-length packet after it.
bool NeedsZeroLengthPacket(std::size_t size, std::uint16_t maxPacketSize);

// The UTF-8 text of a string descriptor (bLength, type 3, UTF-16LE). Nothing when the
// bytes are not one.
std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> descriptor);

} // namespace adb
