#pragma once
// Hashes and signature checks from BoringSSL as Android 13 ships it, in both
// builds: a package's signature is judged by the phone's own crypto. Nothing here
// is written by hand; these are thin wrappers so that the rest of the program names
// one interface (cmake/BoringSSL.cmake builds the library).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace base::crypto {

// MD5 only for the JAR signatures of old packages, which phones still accept;
// SHA-224 and SHA-384 only in JAR signatures.
enum class THashKind { Md5, Sha1, Sha224, Sha256, Sha384, Sha512 };

size_t HashSize(THashKind kind);

// A running digest: Update as often as needed, then Finish once.
class THasher {
  public:
    explicit THasher(THashKind kind);
    ~THasher();
    THasher(const THasher&) = delete;
    THasher& operator=(const THasher&) = delete;

    void Update(std::span<const uint8_t> bytes);
    std::vector<uint8_t> Finish();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

std::vector<uint8_t> Hash(THashKind kind, std::span<const uint8_t> bytes);

enum class TSignatureKind {
    RsaPkcs1, // RSASSA-PKCS1-v1_5
    RsaPss,   // RSASSA-PSS, MGF1 with the same hash, salt as long as the hash
    Ecdsa,    // signature as DER SEQUENCE { r, s }
    Dsa,      // signature as DER SEQUENCE { r, s }
};

// Whether `signature` is a valid signature of `data` with the key given as its
// DER SubjectPublicKeyInfo. A malformed key or signature, a key of another kind
// or one BoringSSL refuses (an RSA exponent over 33 bits, a modulus over 16384
// bits), all answer false, as they do on the phone.
bool Verify(TSignatureKind kind, THashKind hash, std::span<const uint8_t> subjectPublicKeyInfo,
            std::span<const uint8_t> data, std::span<const uint8_t> signature);

// Whether BoringSSL reads this key as one of this kind at all. A false Verify with
// a key it cannot read says something about the key, not about the signature.
bool KeySupported(TSignatureKind kind, std::span<const uint8_t> subjectPublicKeyInfo);

} // namespace base::crypto
