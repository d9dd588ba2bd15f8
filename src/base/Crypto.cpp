#include "base/Crypto.h"

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <new>

namespace base::crypto {
namespace {

const EVP_MD* Digest(THashKind kind) {
    switch (kind) {
    case THashKind::Md5:
        return EVP_md5();
    case THashKind::Sha1:
        return EVP_sha1();
    case THashKind::Sha224:
        return EVP_sha224();
    case THashKind::Sha256:
        return EVP_sha256();
    case THashKind::Sha384:
        return EVP_sha384();
    case THashKind::Sha512:
        return EVP_sha512();
    }
    return nullptr;
}

struct TKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;

// The key as BoringSSL reads a SubjectPublicKeyInfo, the whole of the bytes; none
// when it refuses them (it also refuses RSA keys whose exponent is even or one).
TKey ParseKey(std::span<const uint8_t> subjectPublicKeyInfo) {
    CBS cbs;
    CBS_init(&cbs, subjectPublicKeyInfo.data(), subjectPublicKeyInfo.size());
    TKey key(EVP_parse_public_key(&cbs));
    if (key && CBS_len(&cbs) != 0)
        key.reset();
    return key;
}

bool KindMatches(TSignatureKind kind, const EVP_PKEY* key) {
    const int type = EVP_PKEY_id(key);
    switch (kind) {
    case TSignatureKind::RsaPkcs1:
    case TSignatureKind::RsaPss:
        return type == EVP_PKEY_RSA;
    case TSignatureKind::Ecdsa:
        return type == EVP_PKEY_EC;
    case TSignatureKind::Dsa:
        return type == EVP_PKEY_DSA;
    }
    return false;
}

} // namespace

size_t HashSize(THashKind kind) {
    return EVP_MD_size(Digest(kind));
}

struct THasher::TImpl {
    EVP_MD_CTX context;
};

THasher::THasher(THashKind kind) : FImpl(std::make_unique<TImpl>()) {
    EVP_MD_CTX_init(&FImpl->context);
    // Only allocation can fail here; the digests are built in.
    if (EVP_DigestInit_ex(&FImpl->context, Digest(kind), nullptr) != 1)
        throw std::bad_alloc();
}

THasher::~THasher() {
    EVP_MD_CTX_cleanup(&FImpl->context);
}

void THasher::Update(std::span<const uint8_t> bytes) {
    EVP_DigestUpdate(&FImpl->context, bytes.data(), bytes.size());
}

std::vector<uint8_t> THasher::Finish() {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_DigestFinal_ex(&FImpl->context, digest.data(), &size);
    digest.resize(size);
    return digest;
}

std::vector<uint8_t> Hash(THashKind kind, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, Digest(kind), nullptr) != 1)
        throw std::bad_alloc();
    digest.resize(size);
    return digest;
}

bool KeySupported(TSignatureKind kind, std::span<const uint8_t> subjectPublicKeyInfo) {
    const TKey key = ParseKey(subjectPublicKeyInfo);
    return key && KindMatches(kind, key.get());
}

bool Verify(TSignatureKind kind, THashKind hash, std::span<const uint8_t> subjectPublicKeyInfo,
            std::span<const uint8_t> data, std::span<const uint8_t> signature) {
    const TKey key = ParseKey(subjectPublicKeyInfo);
    if (!key || !KindMatches(kind, key.get()))
        return false;
    if (kind == TSignatureKind::Dsa) {
        // BoringSSL reads DSA keys but signs and checks with them only through its
        // DSA functions, which take the digest (cut to the length of q) and the DER
        // signature.
        const std::vector<uint8_t> digest = Hash(hash, data);
        const bool ok = DSA_verify(0, digest.data(), digest.size(), signature.data(),
                                   signature.size(), EVP_PKEY_get0_DSA(key.get())) == 1;
        ERR_clear_error();
        return ok;
    }
    bssl::ScopedEVP_MD_CTX context;
    EVP_PKEY_CTX* keyContext = nullptr; // owned by `context`
    if (EVP_DigestVerifyInit(context.get(), &keyContext, Digest(hash), nullptr, key.get()) != 1)
        return false;
    // PSS as the APK Signing Block names it: MGF1 with the message's hash, a salt as
    // long as that hash.
    if (kind == TSignatureKind::RsaPss &&
        (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1 ||
         EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, Digest(hash)) != 1 ||
         EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, static_cast<int>(HashSize(hash))) != 1))
        return false;
    const bool ok = EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                                     data.size()) == 1;
    // A refusal leaves its reason on the thread's error queue; nothing reads it.
    ERR_clear_error();
    return ok;
}

} // namespace base::crypto
