#include "adb/Packet.h"

#include "adb/Transport.h"

#include <cstdio>

namespace adb {

namespace {

void PutLe32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
           std::uint32_t(in[3]) << 24;
}

bool KnownCommand(std::uint32_t command) {
    switch (command) {
    case kCmdSync:
    case kCmdCnxn:
    case kCmdAuth:
    case kCmdOpen:
    case kCmdOkay:
    case kCmdClse:
    case kCmdWrte:
    case kCmdStls:
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint32_t PayloadSum(std::span<const std::uint8_t> payload) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : payload)
        sum += b;
    return sum;
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(std::uint32_t command, std::uint32_t arg0,
                                                   std::uint32_t arg1,
                                                   std::span<const std::uint8_t> payload,
                                                   bool withSum) {
    std::array<std::uint8_t, kHeaderSize> out{};
    PutLe32(&out[0], command);
    PutLe32(&out[4], arg0);
    PutLe32(&out[8], arg1);
    PutLe32(&out[12], static_cast<std::uint32_t>(payload.size()));
    PutLe32(&out[16], withSum ? PayloadSum(payload) : 0);
    PutLe32(&out[20], command ^ 0xffffffffu);
    return out;
}

THeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes, std::uint32_t maxLength) {
    THeader h;
    h.command = GetLe32(&bytes[0]);
    h.arg0 = GetLe32(&bytes[4]);
    h.arg1 = GetLe32(&bytes[8]);
    h.length = GetLe32(&bytes[12]);
    h.check = GetLe32(&bytes[16]);
    std::uint32_t magic = GetLe32(&bytes[20]);
    if (magic != (h.command ^ 0xffffffffu) || !KnownCommand(h.command))
        throw TProtocolError("the device sent a packet that is not ADB (bad magic)");
    if (h.length > maxLength)
        throw TProtocolError("the device sent a packet of impossible length " +
                             std::to_string(h.length));
    return h;
}

void CheckPayload(const THeader& header, std::span<const std::uint8_t> payload, bool required) {
    if (!required && header.check == 0)
        return;
    if (PayloadSum(payload) != header.check)
        throw TProtocolError("the device sent a packet with a wrong checksum");
}

std::size_t DecodePacket(std::span<const std::uint8_t> bytes, std::uint32_t maxLength,
                         bool sumRequired, TPacket& packet) {
    if (bytes.size() < kHeaderSize)
        throw TClosedError("truncated packet header");
    THeader h = DecodeHeader(bytes.first<kHeaderSize>(), maxLength);
    if (bytes.size() - kHeaderSize < h.length)
        throw TClosedError("truncated packet payload");
    auto payload = bytes.subspan(kHeaderSize, h.length);
    CheckPayload(h, payload, sumRequired);
    packet.command = h.command;
    packet.arg0 = h.arg0;
    packet.arg1 = h.arg1;
    packet.payload.assign(payload.begin(), payload.end());
    return kHeaderSize + h.length;
}

std::string CommandName(std::uint32_t command) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>(command >> (8 * i));
        if (c < 'A' || c > 'Z') {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", command);
            return hex;
        }
        name += c;
    }
    return name;
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace adb
