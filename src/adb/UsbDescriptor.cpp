#include "adb/UsbDescriptor.h"

#include "base/Utf.h"

namespace adb {

namespace {

constexpr std::uint8_t kStringType = 3;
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
