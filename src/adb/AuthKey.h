// The host's RSA key as the ADB handshake needs it: Google's adb key
// (%USERPROFILE%\.android\adbkey) signing through BoringSSL (AdbKeyStore.h); tests
// may use a test key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace adb {

constexpr std::size_t kAuthTokenSize = 20;
constexpr std::size_t kAuthSignatureSize = 256; // RSA-2048

class IAuthKey {
  public:
    virtual ~IAuthKey() = default;

    // RSA-2048 PKCS#1 v1.5 signature of the device's 20-byte token, the token taken
    // as a SHA-1 digest as it stands (not hashed again): the signed block is
    // 00 01 FF..FF 00 <SHA-1 DigestInfo prefix> token. Throws std::exception on failure.
    virtual std::array<std::uint8_t, kAuthSignatureSize>
    Sign(std::span<const std::uint8_t, kAuthTokenSize> token) const = 0;

    // adb's public key line, as in adbkey.pub without the newline:
    // "<base64 of the 524-byte Android key blob> user@host".
    virtual std::string PublicKeyLine() const = 0;
};

using TAuthKeyPtr = std::shared_ptr<const IAuthKey>;
using TAuthKeys = std::vector<TAuthKeyPtr>;

} // namespace adb
