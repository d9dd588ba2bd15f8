#pragma once
// Pairing with a phone's wireless debugging (Android 11 and later), the host's side:
// over a TLS 1.3 connection to the phone's pairing port, both sides run SPAKE2 with
// the code (or the QR password) joined to key material exported from the TLS
// session, then swap their peer info encrypted under a key derived from SPAKE2's:
// ours carries the public key the phone is to trust, the phone's its GUID.
//
// This file is the protocol without a crypto library: the framing, the peer info
// layout, the nonces and the order of the steps. SPAKE2, HKDF and AES-GCM come from
// BoringSSL through IPairingAuth (the phone runs the same library).
#include "adb/Transport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adb::pairing {

using TBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::uint32_t kMaxPayload = 16 * 1024;
inline constexpr std::size_t kPeerInfoSize = 8192; // type byte + 8191 bytes of data
inline constexpr std::size_t kPeerInfoDataSize = kPeerInfoSize - 1;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kExportedKeySize = 64;

// The label includes its terminating NUL, as adbd passes sizeof of a C string.
inline constexpr std::string_view kExportLabel{"adb-label\0", 10};
inline constexpr std::string_view kClientName{"adb pair client\0", 16};
inline constexpr std::string_view kServerName{"adb pair server\0", 16};
inline constexpr std::string_view kHkdfInfo = "adb pairing_auth aes-128-gcm key";

enum class TPacketType : std::uint8_t { Spake2Message = 0, PeerInfo = 1 };
enum TPeerType : std::uint8_t { kPeerRsaPublicKey = 0, kPeerDeviceGuid = 1 };

// The ways pairing ends without a paired phone; the window words each for the user
// (app/Wireless.h), what() says it in the protocol's terms.
enum class TPairingFailure {
    WrongCode,      // the phone's peer info did not decrypt: the code or QR password is wrong
    Closed,         // the phone closed the connection during the exchange
    NoPairingPort,  // nothing listens at the address any more
    NotPairingPort, // something answers there, but not with the pairing protocol
    KeyTooLong,     // our public key does not fit into a peer info
    BadGuid,        // the phone's GUID is not one adbd makes
    CannotStart,    // SPAKE2 could not be set up
    CannotSeal,     // our peer info could not be encrypted
};

// Every failure of pairing.
class TPairingError : public TAdbError {
  public:
    TPairingError(TPairingFailure failure, const std::string& detail)
        : TAdbError(detail), FFailure(failure) {}
    TPairingFailure Failure() const { return FFailure; }

  private:
    TPairingFailure FFailure;
};

// The phone's peer info did not decrypt: the code (or the QR password) is wrong.
class TWrongCodeError : public TPairingError {
  public:
    explicit TWrongCodeError(const std::string& detail)
        : TPairingError(TPairingFailure::WrongCode, detail) {}
};

std::array<std::uint8_t, kHeaderSize> EncodeHeader(TPacketType type, std::uint32_t length);

struct THeader {
    TPacketType type;
    std::uint32_t length;
};
// Throws TPairingError for another version, an unknown type, a length of 0 or one
// above kMaxPayload (what a port that is not a phone's pairing port sends).
THeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> header);

// Throws TPairingError when `data` does not fit.
TBytes EncodePeerInfo(std::uint8_t type, std::string_view data);

struct TPeerInfo {
    std::uint8_t type = 0;
    std::string data; // up to the first NUL
};
TPeerInfo DecodePeerInfo(std::span<const std::uint8_t> plain);

// The AES-GCM nonce of the n-th message in one direction: n as 8 little-endian
// bytes, then 4 zero bytes.
std::array<std::uint8_t, 12> Nonce(std::uint64_t counter);

// SPAKE2's password: the code's bytes, then the 64 bytes exported from TLS.
TBytes Spake2Password(std::string_view code, std::span<const std::uint8_t> exported);

// A GUID as adbd makes it: "adb-<serial>-<6 letters or digits>", printable ASCII.
bool PlausibleGuid(std::string_view guid);

// SPAKE2 (we are alice) and the cipher it keys, from the crypto library.
class IPairingAuth {
  public:
    virtual ~IPairingAuth() = default;
    virtual TBytes OurMessage() = 0;
    // False when the phone's message is not a valid SPAKE2 message.
    virtual bool ProcessTheirMessage(std::span<const std::uint8_t> message) = 0;
    // AES-128-GCM under the derived key, each direction with its own counter.
    virtual TBytes Encrypt(std::span<const std::uint8_t> plain) = 0;
    virtual std::optional<TBytes> Decrypt(std::span<const std::uint8_t> sealed) = 0;
};

// Runs the exchange over the already established TLS stream: our SPAKE2 message
// out, the phone's in, our peer info out, the phone's in. Returns the phone's GUID.
// Throws TWrongCodeError, TPairingError, or the transport's TClosedError/TTimeoutError.
std::string RunClient(ITransport& tls, IPairingAuth& auth, std::string_view publicKeyLine,
                      TDuration timeout);

} // namespace adb::pairing
