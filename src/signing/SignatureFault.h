#pragma once
// The first fault found while checking signatures; ends the check.
#include "base/Crypto.h"
#include "signing/ApkSignature.h"
#include "signing/Certificate.h"

#include <string>

namespace signing {

struct TSignatureFault {
    TSignatureFailure kind;
    std::string detail;
};

[[noreturn]] inline void Fail(TSignatureFailure kind, std::string detail) {
    throw TSignatureFault{kind, std::move(detail)};
}

// The most signers a phone takes in a JAR signature (signature block files) and in
// an APK Signature Scheme v2 block; it refuses a package with more.
constexpr size_t MaxSigners = 10;

// Ends the check when it has been called off (VerifyApkSignatures' `cancel`).
inline void CheckCancelled(const base::TCancelToken* cancel) {
    if (cancel && cancel->Cancelled())
        Fail(TSignatureFailure::Unchecked, "check called off");
}

// Why a signature with this key did not verify. A key the phone's crypto reads is
// a wrong signature. An RSA key it refuses (an exponent over 33 bits, a modulus
// over 16384) is refused on the phone as here: it runs the same BoringSSL. A key
// of another kind it does not read (a curve it lacks) leaves the verdict open.
inline TSignatureFailure KeyFailure(base::crypto::TSignatureKind kind,
                                    std::span<const uint8_t> publicKeyInfo) {
    if (base::crypto::KeySupported(kind, publicKeyInfo))
        return TSignatureFailure::BadSignature;
    std::string type;
    unsigned bits = 0;
    try {
        DescribePublicKey(publicKeyInfo, type, bits);
    } catch (const TCertificateError&) {
        return TSignatureFailure::BadCertificate;
    }
    const bool rsaKind = kind == base::crypto::TSignatureKind::RsaPkcs1 ||
                         kind == base::crypto::TSignatureKind::RsaPss;
    return type == "RSA" && rsaKind ? TSignatureFailure::BadCertificate
                                    : TSignatureFailure::Unchecked;
}

} // namespace signing
