#include "adb/Pairing.h"

#include <algorithm>

namespace adb::pairing {

std::array<std::uint8_t, kHeaderSize> EncodeHeader(TPacketType type, std::uint32_t length) {
    return {kVersion,
            static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

THeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> h) {
    if (h[0] != kVersion || h[1] > static_cast<std::uint8_t>(TPacketType::PeerInfo))
        throw TPairingError(TPairingFailure::NotPairingPort, "not the pairing protocol");
    const std::uint32_t length = static_cast<std::uint32_t>(h[2]) << 24 |
                                 static_cast<std::uint32_t>(h[3]) << 16 |
                                 static_cast<std::uint32_t>(h[4]) << 8 | h[5];
    if (length == 0 || length > kMaxPayload)
        throw TPairingError(TPairingFailure::NotPairingPort, "not the pairing protocol");
    return {static_cast<TPacketType>(h[1]), length};
}

TBytes EncodePeerInfo(std::uint8_t type, std::string_view data) {
    if (data.size() > kPeerInfoDataSize)
        throw TPairingError(TPairingFailure::KeyTooLong, "the public key does not fit a peer info");
    TBytes out(kPeerInfoSize, 0);
    out[0] = type;
    std::copy(data.begin(), data.end(), out.begin() + 1);
    return out;
}

TPeerInfo DecodePeerInfo(std::span<const std::uint8_t> plain) {
    if (plain.size() != kPeerInfoSize)
        throw TPairingError(TPairingFailure::NotPairingPort, "not the pairing protocol");
    TPeerInfo info;
    info.type = plain[0];
    const auto data = plain.subspan(1);
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    info.data.assign(data.begin(), end);
    return info;
}

std::array<std::uint8_t, 12> Nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i)
        nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

TBytes Spake2Password(std::string_view code, std::span<const std::uint8_t> exported) {
    TBytes out(code.begin(), code.end());
    out.insert(out.end(), exported.begin(), exported.end());
    return out;
}

bool PlausibleGuid(std::string_view guid) {
    if (guid.size() < 5 || guid.size() > 255 || guid.substr(0, 4) != "adb-")
        return false;
    return std::all_of(guid.begin(), guid.end(),
                       [](char c) { return c > ' ' && c < 0x7F && c != '\\' && c != '"'; });
}

namespace {

void WritePacket(ITransport& t, TPacketType type, std::span<const std::uint8_t> payload,
                 TDuration timeout) {
    const auto header = EncodeHeader(type, static_cast<std::uint32_t>(payload.size()));
    TBytes packet(header.begin(), header.end());
    packet.insert(packet.end(), payload.begin(), payload.end());
    t.Write(packet, timeout);
}

TBytes ReadPacket(ITransport& t, TPacketType expected, TDuration timeout) {
    std::array<std::uint8_t, kHeaderSize> header{};
    t.ReadExact(header, timeout);
    const THeader h = DecodeHeader(header);
    if (h.type != expected)
        throw TPairingError(TPairingFailure::NotPairingPort, "not the pairing protocol");
    TBytes payload(h.length);
    t.ReadExact(payload, timeout);
    return payload;
}

} // namespace

std::string RunClient(ITransport& tls, IPairingAuth& auth, std::string_view publicKeyLine,
                      TDuration timeout) {
    try {
        WritePacket(tls, TPacketType::Spake2Message, auth.OurMessage(), timeout);
        const TBytes theirs = ReadPacket(tls, TPacketType::Spake2Message, timeout);
        if (!auth.ProcessTheirMessage(theirs))
            throw TPairingError(TPairingFailure::NotPairingPort, "not the pairing protocol");

        const TBytes ours = EncodePeerInfo(kPeerRsaPublicKey, publicKeyLine);
        WritePacket(tls, TPacketType::PeerInfo, auth.Encrypt(ours), timeout);
        const TBytes sealed = ReadPacket(tls, TPacketType::PeerInfo, timeout);
        const std::optional<TBytes> plain = auth.Decrypt(sealed);
        if (!plain)
            throw TWrongCodeError("the phone's peer info does not decrypt");
        const TPeerInfo info = DecodePeerInfo(*plain);
        if (info.type != kPeerDeviceGuid || !PlausibleGuid(info.data))
            throw TPairingError(TPairingFailure::BadGuid, "the phone's GUID is not one adbd makes");
        return info.data;
    } catch (const TClosedError&) {
        // adbd closes the connection when our peer info does not decrypt on its side,
        // which is the same wrong code seen from the other end.
        throw TPairingError(TPairingFailure::Closed, "the phone closed the connection");
    }
}

} // namespace adb::pairing
