// ADB packets: a 24-byte little-endian header and a payload.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

constexpr std::uint32_t kCmdSync = 0x434e5953;
constexpr std::uint32_t kCmdCnxn = 0x4e584e43;
constexpr std::uint32_t kCmdAuth = 0x48545541;
constexpr std::uint32_t kCmdOpen = 0x4e45504f;
constexpr std::uint32_t kCmdOkay = 0x59414b4f;
constexpr std::uint32_t kCmdClse = 0x45534c43;
constexpr std::uint32_t kCmdWrte = 0x45545257;
constexpr std::uint32_t kCmdStls = 0x534c5453;

constexpr std::uint32_t kVersionChecksum = 0x01000000; // every payload carries its byte sum
constexpr std::uint32_t kVersionSkipChecksum = 0x01000001;

constexpr std::uint32_t kMaxPayloadV1 = 4096;      // old devices; also CNXN and AUTH
constexpr std::uint32_t kMaxPayload = 1024 * 1024; // the most any side may ask for

constexpr std::uint32_t kAuthToken = 1;
constexpr std::uint32_t kAuthSignature = 2;
constexpr std::uint32_t kAuthRsaPublicKey = 3;

constexpr std::size_t kHeaderSize = 24;

struct TPacket {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::vector<std::uint8_t> payload;
};

struct THeader {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::uint32_t length = 0;
    std::uint32_t check = 0;
};

std::uint32_t PayloadSum(std::span<const std::uint8_t> payload);

// The header of a packet; `check` is the byte sum when withSum, else 0.
std::array<std::uint8_t, kHeaderSize> EncodeHeader(std::uint32_t command, std::uint32_t arg0,
                                                   std::uint32_t arg1,
                                                   std::span<const std::uint8_t> payload,
                                                   bool withSum);

// Checks the magic, the command and that the length is at most maxLength; throws
// TProtocolError otherwise.
THeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes, std::uint32_t maxLength);

// Checks a payload against its header's sum (when the header carries one, or when
// `required`); throws TProtocolError on a mismatch.
void CheckPayload(const THeader& header, std::span<const std::uint8_t> payload, bool required);

// Decodes one whole packet at the start of `bytes` (used by tests and the fuzzer);
// returns the bytes used. Throws TProtocolError, or TClosedError when truncated.
std::size_t DecodePacket(std::span<const std::uint8_t> bytes, std::uint32_t maxLength,
                         bool sumRequired, TPacket& packet);

// "CNXN", "WRTE"... for messages; unknown commands as hex.
std::string CommandName(std::uint32_t command);

std::span<const std::uint8_t> AsBytes(std::string_view text);

} // namespace adb
