#pragma once
// X.509 certificates as package signatures carry them: who signed (the subject's
// common name and organisation), the key's kind and size, the validity dates and
// the SHA-256 fingerprint that apksigner and the phone's settings show.
#include "base/Error.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace signing {

// A certificate or public key that cannot be read; the signature checks catch it
// by this type to name the failure.
class TCertificateError : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

struct TCertificate {
    std::vector<uint8_t> der; // the certificate as stored in the package
    std::string subject;      // distinguished name, RFC 4514 order: "CN=…, O=…, C=…"
    std::string commonName;   // CN, empty when the subject has none
    std::string organization; // O, empty when the subject has none
    std::string issuer;       // distinguished name
    std::string serialHex;    // serial number, lowercase hex
    std::string notBefore;    // "YYYY-MM-DD HH:MM:SS" UTC
    std::string notAfter;
    std::string sha256; // fingerprint of `der`, lowercase hex
    std::string sha1;
    std::string keyType;                // "RSA", "EC", "DSA", or the key's algorithm identifier
    unsigned keyBits = 0;               // modulus, curve or prime size
    std::vector<uint8_t> publicKeyInfo; // DER SubjectPublicKeyInfo
    std::vector<uint8_t> issuerDer;     // DER Name, for matching a PKCS#7 signer
    std::vector<uint8_t> serialDer;     // INTEGER contents as stored
    // Key usage, when the certificate restricts it: signing needs digitalSignature
    // or nonRepudiation.
    bool restrictsUsage = false;
    bool mayVerifySignatures = true;
};

// Reads one DER certificate (exactly, nothing after it); throws TCertificateError.
TCertificate ParseCertificate(std::span<const uint8_t> der);

// Kind and size of a DER SubjectPublicKeyInfo; throws TCertificateError.
void DescribePublicKey(std::span<const uint8_t> publicKeyInfo, std::string& type, unsigned& bits);

// A DER Name in a form two encodings of the same name share (attribute values
// compared without regard to string type, case or repeated blanks).
std::string CanonicalName(std::span<const uint8_t> nameDer);

std::string HexLower(std::span<const uint8_t> bytes);

// Java's Arrays.hashCode over the certificate's bytes (each a signed byte), which
// Android's Signature.hashCode returns and `dumpsys package` prints in hex.
int32_t JavaArraysHashCode(std::span<const uint8_t> bytes);

} // namespace signing
