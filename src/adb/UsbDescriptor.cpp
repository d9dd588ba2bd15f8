#include "adb/UsbDescriptor.h"

#include "base/Utf.h"

#include <vector>

namespace adb {

namespace {

constexpr std::uint8_t kConfigurationType = 2, kStringType = 3, kInterfaceType = 4,
                       kEndpointType = 5;
constexpr std::uint8_t kBulk = 2;

bool IsBulk(const TUsbEndpoint& e) {
    return (e.attributes & 3) == kBulk;
}

} // namespace

bool IsAdbInterface(std::uint8_t interfaceClass, std::uint8_t subclass, std::uint8_t protocol) {
    return interfaceClass == kAdbClass && subclass == kAdbSubclass && protocol == kAdbProtocol;
}

std::optional<TAdbPipes> ChooseAdbPipes(std::span<const TUsbEndpoint> endpoints) {
    std::optional<TUsbEndpoint> in, out;
    for (const auto& e : endpoints) {
        if (!IsBulk(e))
            continue;
        auto& slot = (e.address & 0x80) ? in : out;
        if (slot)
            return std::nullopt; // two bulk pipes one way: not adbd's interface
        slot = e;
    }
    if (!in || !out || in->maxPacketSize == 0 || out->maxPacketSize == 0)
        return std::nullopt;
    return TAdbPipes{*in, *out};
}

std::optional<TAdbUsbInterface> FindAdbInterface(std::span<const std::uint8_t> configuration) {
    if (configuration.size() < 9 || configuration[0] < 9 || configuration[1] != kConfigurationType)
        return std::nullopt;
    const std::size_t total = configuration[2] | (configuration[3] << 8);
    if (total < 9 || total > configuration.size())
        return std::nullopt;
    const auto bytes = configuration.first(total);

    std::optional<TAdbUsbInterface> current; // the ADB interface being read, if any
    std::vector<TUsbEndpoint> endpoints;
    auto finish = [&]() -> std::optional<TAdbUsbInterface> {
        if (!current)
            return std::nullopt;
        auto pipes = ChooseAdbPipes(endpoints);
        if (!pipes)
            return std::nullopt;
        current->pipes = *pipes;
        return current;
    };

    for (std::size_t at = bytes[0]; at < bytes.size();) {
        const std::size_t length = bytes[at];
        if (length < 2 || length > bytes.size() - at)
            return std::nullopt;
        const auto d = bytes.subspan(at, length);
        if (d[1] == kInterfaceType) {
            if (length < 9)
                return std::nullopt;
            if (auto found = finish())
                return found;
            endpoints.clear();
            current.reset();
            if (IsAdbInterface(d[5], d[6], d[7])) {
                current = TAdbUsbInterface{};
                current->number = d[2];
                current->alternateSetting = d[3];
            }
        } else if (d[1] == kEndpointType && current) {
            if (length < 7)
                return std::nullopt;
            // wMaxPacketSize: bits 0-10 the size (bits 11-12 extra transactions, not
            // used for bulk).
            endpoints.push_back(
                {d[2], d[3], static_cast<std::uint16_t>((d[4] | (d[5] << 8)) & 0x7FF)});
        }
        at += length;
    }
    return finish();
}

bool NeedsZeroLengthPacket(std::size_t size, std::uint16_t maxPacketSize) {
    return size > 0 && maxPacketSize > 0 && size % maxPacketSize == 0;
}

std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() < 2 || descriptor[1] != kStringType)
        return std::nullopt;
    const std::size_t length = descriptor[0];
    if (length < 2 || length > descriptor.size() || length % 2 != 0)
        return std::nullopt;
    std::u16string text;
    for (std::size_t i = 2; i + 1 < length; i += 2)
        text += static_cast<char16_t>(descriptor[i] | (descriptor[i + 1] << 8));
    return base::Utf16ToUtf8(text);
}

} // namespace adb
