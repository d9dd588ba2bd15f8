#pragma once
// Hashes and signature checks from the platform: CNG (bcrypt) on Windows,
// OpenSSL's libcrypto in the native build. Nothing here is written by hand;
// these are thin wrappers so that the rest of the program names one interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace base::crypto {

// MD5 only for the JAR signatures of old packages, which phones still accept.
enum class THashKind { Md5, Sha1, Sha256, Sha512 };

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
// or one the platform cannot use, all answer false.
bool Verify(TSignatureKind kind, THashKind hash, std::span<const uint8_t> subjectPublicKeyInfo,
            std::span<const uint8_t> data, std::span<const uint8_t> signature);

// Whether the platform can check signatures of this kind with this key at all. A
// false Verify with a key the platform cannot use says nothing about the signature:
// Windows' CNG, for one, takes DSA keys only in the sizes FIPS 186-2 and 186-3 name.
bool KeySupported(TSignatureKind kind, std::span<const uint8_t> subjectPublicKeyInfo);

} // namespace base::crypto
