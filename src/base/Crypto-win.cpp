#include "base/Crypto.h"

#include "base/Der.h"

#include <windows.h>

#include <bcrypt.h>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace base::crypto {
namespace {

// Set when a key was taken by CNG, so KeySupported can tell an unusable key from a
// signature that does not verify.
thread_local bool tKeyImported = false;

bool Ok(NTSTATUS status) {
    return status >= 0;
}

// Algorithm providers are opened once per process and kept: opening one costs far
// more than a hash of a small member, and CNG's providers may be shared by threads.
BCRYPT_ALG_HANDLE Provider(LPCWSTR name) {
    struct TProvider {
        LPCWSTR name;
        BCRYPT_ALG_HANDLE handle;
    };
    static TProvider providers[] = {
        {BCRYPT_MD5_ALGORITHM, nullptr},        {BCRYPT_SHA1_ALGORITHM, nullptr},
        {BCRYPT_SHA256_ALGORITHM, nullptr},     {BCRYPT_SHA512_ALGORITHM, nullptr},
        {BCRYPT_RSA_ALGORITHM, nullptr},        {BCRYPT_ECDSA_P256_ALGORITHM, nullptr},
        {BCRYPT_ECDSA_P384_ALGORITHM, nullptr}, {BCRYPT_ECDSA_P521_ALGORITHM, nullptr},
        {BCRYPT_DSA_ALGORITHM, nullptr},
    };
    for (TProvider& provider : providers) {
        if (std::wcscmp(provider.name, name) != 0)
            continue;
        if (!provider.handle &&
            !Ok(BCryptOpenAlgorithmProvider(&provider.handle, name, nullptr, 0)))
            provider.handle = nullptr;
        return provider.handle;
    }
    return nullptr;
}

LPCWSTR HashName(THashKind kind) {
    switch (kind) {
    case THashKind::Md5:
        return BCRYPT_MD5_ALGORITHM;
    case THashKind::Sha1:
        return BCRYPT_SHA1_ALGORITHM;
    case THashKind::Sha256:
        return BCRYPT_SHA256_ALGORITHM;
    case THashKind::Sha512:
        return BCRYPT_SHA512_ALGORITHM;
    }
    return nullptr;
}

struct TKey {
    BCRYPT_KEY_HANDLE handle = nullptr;
    ~TKey() {
        if (handle)
            BCryptDestroyKey(handle);
    }
};

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
// A big-endian number right-aligned in `size` bytes; false when it does not fit.
bool AppendPadded(std::vector<uint8_t>& out, std::span<const uint8_t> number, size_t size) {
    if (number.size() > size)
        return false;
    out.insert(out.end(), size - number.size(), 0);
    Append(out, number);
    return true;
}
template <typename T> void AppendStruct(std::vector<uint8_t>& out, const T& value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// DER SEQUENCE { r, s } as CNG's r || s, each `size` bytes.
bool RawSignature(std::span<const uint8_t> der, size_t size, std::vector<uint8_t>& raw) {
    der::TReader outer(der);
    const der::TItem sequence = outer.Next(der::Sequence);
    if (!outer.AtEnd())
        return false;
    der::TReader inner(sequence.contents);
    const der::TItem r = inner.Next(der::Integer);
    const der::TItem s = inner.Next(der::Integer);
    if (!inner.AtEnd())
        return false;
    return AppendPadded(raw, der::UnsignedInteger(r), size) &&
           AppendPadded(raw, der::UnsignedInteger(s), size);
}

struct TParsedKey {
    std::string algorithm; // OID
    der::TItem parameters;
    bool hasParameters = false;
    std::span<const uint8_t> publicKey;
};

TParsedKey ParseSubjectPublicKeyInfo(std::span<const uint8_t> spki) {
    der::TReader outer(spki);
    der::TReader info(outer.Next(der::Sequence).contents);
    der::TReader algorithm(info.Next(der::Sequence).contents);
    TParsedKey key;
    key.algorithm = der::OidText(algorithm.Next(der::Oid).contents);
    if (!algorithm.AtEnd()) {
        key.parameters = algorithm.Next();
        key.hasParameters = true;
    }
    key.publicKey = der::BitStringBytes(info.Next(der::BitString));
    return key;
}

bool VerifyHash(BCRYPT_KEY_HANDLE key, void* padding, std::vector<uint8_t> digest,
                const std::vector<uint8_t>& signature, ULONG flags) {
    return Ok(BCryptVerifySignature(key, padding, digest.data(), static_cast<ULONG>(digest.size()),
                                    const_cast<uint8_t*>(signature.data()),
                                    static_cast<ULONG>(signature.size()), flags));
}

bool VerifyRsa(TSignatureKind kind, THashKind hash, const TParsedKey& parsed,
               std::span<const uint8_t> data, std::span<const uint8_t> signature) {
    der::TReader outer(parsed.publicKey);
    der::TReader numbers(outer.Next(der::Sequence).contents);
    const std::span<const uint8_t> modulus = der::UnsignedInteger(numbers.Next(der::Integer));
    const std::span<const uint8_t> exponent = der::UnsignedInteger(numbers.Next(der::Integer));
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
    header.BitLength = static_cast<ULONG>(modulus.size() * 8);
    header.cbPublicExp = static_cast<ULONG>(exponent.size());
    header.cbModulus = static_cast<ULONG>(modulus.size());
    std::vector<uint8_t> blob;
    AppendStruct(blob, header);
    Append(blob, exponent);
    Append(blob, modulus);
    TKey key;
    if (!Ok(BCryptImportKeyPair(Provider(BCRYPT_RSA_ALGORITHM), nullptr, BCRYPT_RSAPUBLIC_BLOB,
                                &key.handle, blob.data(), static_cast<ULONG>(blob.size()), 0)))
        return false;
    tKeyImported = true;
    // CNG wants the signature exactly as long as the modulus.
    std::vector<uint8_t> raw;
    if (!AppendPadded(raw, signature, modulus.size()))
        return false;
    if (kind == TSignatureKind::RsaPss) {
        BCRYPT_PSS_PADDING_INFO padding{HashName(hash), static_cast<ULONG>(HashSize(hash))};
        return VerifyHash(key.handle, &padding, Hash(hash, data), raw, BCRYPT_PAD_PSS);
    }
    BCRYPT_PKCS1_PADDING_INFO padding{HashName(hash)};
    return VerifyHash(key.handle, &padding, Hash(hash, data), raw, BCRYPT_PAD_PKCS1);
}

bool VerifyEcdsa(THashKind hash, const TParsedKey& parsed, std::span<const uint8_t> data,
                 std::span<const uint8_t> signature) {
    if (!parsed.hasParameters || parsed.parameters.tag != der::Oid)
        return false;
    const std::string curve = der::OidText(parsed.parameters.contents);
    LPCWSTR algorithm = nullptr;
    ULONG magic = 0;
    size_t size = 0;
    if (curve == "1.2.840.10045.3.1.7") {
        algorithm = BCRYPT_ECDSA_P256_ALGORITHM, magic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC, size = 32;
    } else if (curve == "1.3.132.0.34") {
        algorithm = BCRYPT_ECDSA_P384_ALGORITHM, magic = BCRYPT_ECDSA_PUBLIC_P384_MAGIC, size = 48;
    } else if (curve == "1.3.132.0.35") {
        algorithm = BCRYPT_ECDSA_P521_ALGORITHM, magic = BCRYPT_ECDSA_PUBLIC_P521_MAGIC, size = 66;
    } else {
        return false;
    }
    // Only the uncompressed point form (04 || X || Y); APK signers write no other.
    if (parsed.publicKey.size() != 1 + 2 * size || parsed.publicKey[0] != 4)
        return false;
    BCRYPT_ECCKEY_BLOB header{magic, static_cast<ULONG>(size)};
    std::vector<uint8_t> blob;
    AppendStruct(blob, header);
    Append(blob, parsed.publicKey.subspan(1));
    TKey key;
    if (!Ok(BCryptImportKeyPair(Provider(algorithm), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.handle,
                                blob.data(), static_cast<ULONG>(blob.size()), 0)))
        return false;
    tKeyImported = true;
    std::vector<uint8_t> raw;
    if (!RawSignature(signature, size, raw))
        return false;
    return VerifyHash(key.handle, nullptr, Hash(hash, data), raw, 0);
}

bool VerifyDsa(THashKind hash, const TParsedKey& parsed, std::span<const uint8_t> data,
               std::span<const uint8_t> signature) {
    if (!parsed.hasParameters || parsed.parameters.tag != der::Sequence)
        return false;
    der::TReader parameters(parsed.parameters.contents);
    const std::span<const uint8_t> p = der::UnsignedInteger(parameters.Next(der::Integer));
    const std::span<const uint8_t> q = der::UnsignedInteger(parameters.Next(der::Integer));
    const std::span<const uint8_t> g = der::UnsignedInteger(parameters.Next(der::Integer));
    der::TReader publicKey(parsed.publicKey);
    const std::span<const uint8_t> y = der::UnsignedInteger(publicKey.Next(der::Integer));
    const size_t keySize = p.size();
    const size_t groupSize = q.size();
    std::vector<uint8_t> blob;
    if (keySize <= 128) {
        // FIPS 186-2 keys (at most 1024 bits) have a 160-bit q.
        if (groupSize != 20)
            return false;
        BCRYPT_DSA_KEY_BLOB header{};
        header.dwMagic = BCRYPT_DSA_PUBLIC_MAGIC;
        header.cbKey = static_cast<ULONG>(keySize);
        std::memset(header.Count, 0xff, sizeof header.Count); // no seed to check
        std::memset(header.Seed, 0xff, sizeof header.Seed);
        std::memcpy(header.q, q.data(), 20);
        AppendStruct(blob, header);
    } else {
        BCRYPT_DSA_KEY_BLOB_V2 header{};
        header.dwMagic = BCRYPT_DSA_PUBLIC_MAGIC_V2;
        header.cbKey = static_cast<ULONG>(keySize);
        header.hashAlgorithm =
            groupSize <= 20 ? DSA_HASH_ALGORITHM_SHA1 : DSA_HASH_ALGORITHM_SHA256;
        header.standardVersion = DSA_FIPS186_3;
        header.cbSeedLength = static_cast<ULONG>(groupSize);
        header.cbGroupSize = static_cast<ULONG>(groupSize);
        std::memset(header.Count, 0xff, sizeof header.Count);
        AppendStruct(blob, header);
        blob.insert(blob.end(), groupSize, 0xff); // seed, unused when Count is all ones
        Append(blob, q);
    }
    if (!AppendPadded(blob, p, keySize) || !AppendPadded(blob, g, keySize) ||
        !AppendPadded(blob, y, keySize))
        return false;
    TKey key;
    if (!Ok(BCryptImportKeyPair(Provider(BCRYPT_DSA_ALGORITHM), nullptr, BCRYPT_DSA_PUBLIC_BLOB,
                                &key.handle, blob.data(), static_cast<ULONG>(blob.size()), 0)))
        return false;
    tKeyImported = true;
    std::vector<uint8_t> raw;
    if (!RawSignature(signature, groupSize, raw))
        return false;
    // DSA signs the leftmost bits of the digest as wide as q (FIPS 186-3 4.6), so
    // SHA-256 with a 160-bit q signs its first 20 bytes; CNG wants them cut already.
    std::vector<uint8_t> digest = Hash(hash, data);
    if (digest.size() > groupSize)
        digest.resize(groupSize);
    return VerifyHash(key.handle, nullptr, digest, raw, 0);
}

} // namespace

struct THasher::TImpl {
    BCRYPT_HASH_HANDLE handle = nullptr;
    size_t size = 0;
    ~TImpl() {
        if (handle)
            BCryptDestroyHash(handle);
    }
};

THasher::THasher(THashKind kind) : FImpl(std::make_unique<TImpl>()) {
    FImpl->size = HashSize(kind);
    if (!Ok(BCryptCreateHash(Provider(HashName(kind)), &FImpl->handle, nullptr, 0, nullptr, 0, 0)))
        throw std::bad_alloc();
}

THasher::~THasher() = default;

void THasher::Update(std::span<const uint8_t> bytes) {
    // BCryptHashData takes a ULONG count; feed larger spans in pieces.
    while (!bytes.empty()) {
        const size_t piece = bytes.size() > 0x40000000u ? 0x40000000u : bytes.size();
        BCryptHashData(FImpl->handle, const_cast<uint8_t*>(bytes.data()), static_cast<ULONG>(piece),
                       0);
        bytes = bytes.subspan(piece);
    }
}

std::vector<uint8_t> THasher::Finish() {
    std::vector<uint8_t> digest(FImpl->size);
    BCryptFinishHash(FImpl->handle, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

bool KeySupported(TSignatureKind kind, std::span<const uint8_t> subjectPublicKeyInfo) {
    tKeyImported = false;
    Verify(kind, THashKind::Sha256, subjectPublicKeyInfo, {}, {});
    return tKeyImported;
}

bool Verify(TSignatureKind kind, THashKind hash, std::span<const uint8_t> subjectPublicKeyInfo,
            std::span<const uint8_t> data, std::span<const uint8_t> signature) {
    try {
        const TParsedKey parsed = ParseSubjectPublicKeyInfo(subjectPublicKeyInfo);
        switch (kind) {
        case TSignatureKind::RsaPkcs1:
        case TSignatureKind::RsaPss:
            return parsed.algorithm == "1.2.840.113549.1.1.1" &&
                   VerifyRsa(kind, hash, parsed, data, signature);
        case TSignatureKind::Ecdsa:
            return parsed.algorithm == "1.2.840.10045.2.1" &&
                   VerifyEcdsa(hash, parsed, data, signature);
        case TSignatureKind::Dsa:
            return parsed.algorithm == "1.2.840.10040.4.1" &&
                   VerifyDsa(hash, parsed, data, signature);
        }
    } catch (const der::TDerError&) {
    }
    return false;
}

} // namespace base::crypto
