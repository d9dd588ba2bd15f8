#include "base/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace base::crypto {
namespace {

const EVP_MD* Digest(THashKind kind) {
    switch (kind) {
    case THashKind::Md5:
        return EVP_md5();
    case THashKind::Sha1:
        return EVP_sha1();
    case THashKind::Sha256:
        return EVP_sha256();
    case THashKind::Sha512:
        return EVP_sha512();
    }
    return nullptr;
}

struct TKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

struct THasher::TImpl {
    std::unique_ptr<EVP_MD_CTX, TContextFree> context;
};

THasher::THasher(THashKind kind) : FImpl(std::make_unique<TImpl>()) {
    FImpl->context.reset(EVP_MD_CTX_new());
    // Only allocation can fail here; the digests are built into libcrypto.
    if (!FImpl->context || EVP_DigestInit_ex(FImpl->context.get(), Digest(kind), nullptr) != 1)
        throw std::bad_alloc();
}

THasher::~THasher() = default;

void THasher::Update(std::span<const uint8_t> bytes) {
    EVP_DigestUpdate(FImpl->context.get(), bytes.data(), bytes.size());
}

std::vector<uint8_t> THasher::Finish() {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_DigestFinal_ex(FImpl->context.get(), digest.data(), &size);
    digest.resize(size);
    return digest;
}

bool KeySupported(TSignatureKind kind, std::span<const uint8_t> subjectPublicKeyInfo) {
    const unsigned char* cursor = subjectPublicKeyInfo.data();
    std::unique_ptr<EVP_PKEY, TKeyFree> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(subjectPublicKeyInfo.size())));
    if (!key)
        return false;
    const int type = EVP_PKEY_get_base_id(key.get());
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

bool Verify(TSignatureKind kind, THashKind hash, std::span<const uint8_t> subjectPublicKeyInfo,
            std::span<const uint8_t> data, std::span<const uint8_t> signature) {
    const unsigned char* cursor = subjectPublicKeyInfo.data();
    std::unique_ptr<EVP_PKEY, TKeyFree> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(subjectPublicKeyInfo.size())));
    if (!key)
        return false;
    const int type = EVP_PKEY_get_base_id(key.get());
    const bool rsa = kind == TSignatureKind::RsaPkcs1 || kind == TSignatureKind::RsaPss;
    if ((rsa && type != EVP_PKEY_RSA) || (kind == TSignatureKind::Ecdsa && type != EVP_PKEY_EC) ||
        (kind == TSignatureKind::Dsa && type != EVP_PKEY_DSA))
        return false;
    std::unique_ptr<EVP_MD_CTX, TContextFree> context(EVP_MD_CTX_new());
    if (!context)
        throw std::bad_alloc();
    EVP_PKEY_CTX* keyContext = nullptr; // owned by `context`
    if (EVP_DigestVerifyInit(context.get(), &keyContext, Digest(hash), nullptr, key.get()) != 1)
        return false;
    if (kind == TSignatureKind::RsaPss &&
        (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1 ||
         EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, Digest(hash)) != 1 ||
         EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, static_cast<int>(HashSize(hash))) != 1))
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                            data.size()) == 1;
}

} // namespace base::crypto
