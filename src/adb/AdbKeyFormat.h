#pragma once
// The formats of adb's RSA key: the private key file (`adbkey`, PEM of PKCS#8),
// the public key as Android stores it (a 524-byte blob, base64 on one line in
// `adbkey.pub`) and the PKCS#1 v1.5 block adb signs for an AUTH token.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// A key file that cannot be used: unreadable PEM, wrong DER, not RSA, not the
// 2048-bit size adb works with.
class EKeyFormat : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using TBytes = std::vector<std::uint8_t>;

// An RSA private key, every number big-endian without leading zero bytes.
// The secret parts are wiped when the value goes away.
struct TRsaPrivateKey {
    TBytes n, e, d, p, q, dp, dq, qinv;

    TRsaPrivateKey() = default;
    TRsaPrivateKey(const TRsaPrivateKey&) = default;
    TRsaPrivateKey& operator=(const TRsaPrivateKey&) = default;
    ~TRsaPrivateKey() { Wipe(); }
    void Wipe();
};

constexpr std::size_t kRsaBytes = 256;  // adb's keys are RSA-2048
constexpr std::size_t kTokenBytes = 20; // an AUTH token, signed as a SHA-1 digest
constexpr std::size_t kAndroidKeyBlobBytes = 524;

// Reads `-----BEGIN PRIVATE KEY-----` (PKCS#8, what adb writes) and also the older
// `-----BEGIN RSA PRIVATE KEY-----` (PKCS#1). Throws EKeyFormat.
TRsaPrivateKey ParsePrivateKeyPem(std::string_view pem);

// Whether the private numbers belong to the public ones: n = p q, and d, dp, dq and
// qinv invert what they should (checked on a test value). A signer may use either
// d or the CRT numbers, so a key that fails here would sign wrongly somewhere.
bool KeyNumbersAgree(const TRsaPrivateKey& key);

// PKCS#8 DER of the key, and its PEM with 64-character lines as OpenSSL writes it.
TBytes EncodePrivateKeyDer(const TRsaPrivateKey& key);
std::string EncodePrivateKeyPem(const TRsaPrivateKey& key);

// Android's public key blob of a 2048-bit modulus: word count, n0inv, n and
// R^2 mod n little-endian, exponent. Throws EKeyFormat for another size or an
// even modulus.
TBytes AndroidPublicKeyBlob(std::span<const std::uint8_t> modulus, std::uint32_t exponent);

// The line adb keeps in adbkey.pub and sends in AUTH(RSAPUBLICKEY):
// base64 of the blob, a blank, and `userAtHost` (adb writes no line end).
std::string AdbPublicKeyLine(const TRsaPrivateKey& key, std::string_view userAtHost);

// The 256-byte PKCS#1 v1.5 block adb signs: 00 01 FF.. 00, SHA-1 DigestInfo, token.
// The token is used as the digest itself, not hashed again.
TBytes TokenSignatureBlock(std::span<const std::uint8_t> token);

// Whether `signature` is the RSA signature of `token` under the public key (n, e).
bool VerifyTokenSignature(std::span<const std::uint8_t> modulus,
                          std::span<const std::uint8_t> exponent,
                          std::span<const std::uint8_t> token,
                          std::span<const std::uint8_t> signature);

// signature = block^d mod n without CRT: slow, for tests that check another signer.
TBytes SignTokenPlain(const TRsaPrivateKey& key, std::span<const std::uint8_t> token);

} // namespace adb
