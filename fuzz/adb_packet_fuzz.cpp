// The ADB packet decoder on arbitrary bytes: a sequence of packets as a device might send
// them, decoded under both versions' checksum rules and two payload limits.
#include "adb/Connection.h"
#include "adb/Packet.h"
#include "adb/Transport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the rules, the rest is the stream.
    const bool sumRequired = data[0] & 1;
    const std::uint32_t maxLength = (data[0] & 2) ? adb::kMaxPayloadV1 : adb::kMaxPayload;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (!rest.empty()) {
        adb::TPacket packet;
        std::size_t used;
        try {
            used = adb::DecodePacket(rest, maxLength, sumRequired, packet);
        } catch (const adb::TAdbError&) {
            break;
        }
        if (used < adb::kHeaderSize || used > rest.size() || packet.payload.size() > maxLength)
            __builtin_trap();
        if (packet.command == adb::kCmdCnxn)
            (void)adb::ParseBanner(std::string_view(
                reinterpret_cast<const char*>(packet.payload.data()), packet.payload.size()));
        rest = rest.subspan(used);
    }
    return 0;
}
