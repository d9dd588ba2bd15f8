#pragma once
// The crypto's cases (BoringSSL), run natively and under Wine: the fixtures are
// openssl's keys and signatures (scripts/make-signing-fixtures).
#include "TestFiles.h"
#include "base/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cryptocases {

using base::crypto::THashKind;
using base::crypto::TSignatureKind;

inline std::vector<uint8_t> Fixture(const std::string& name) {
    return testfiles::ReadWhole<std::vector<uint8_t>>(std::string(POMELUX_FIXTURES) +
                                                      "/signing/crypto/" + name);
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

inline void KnownDigests() {
    const std::string abc = "abc";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
    EXPECT_EQ(Hex(base::crypto::Hash(THashKind::Sha1, bytes)),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(base::crypto::Hash(THashKind::Sha256, bytes)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(base::crypto::Hash(THashKind::Md5, bytes)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(base::crypto::Hash(THashKind::Sha224, bytes)),
              "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    EXPECT_EQ(Hex(base::crypto::Hash(THashKind::Sha384, bytes)),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
              "8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(Hex(base::crypto::Hash(THashKind::Sha512, bytes)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // Pieces fed one by one give the digest of the whole.
    base::crypto::THasher hasher(THashKind::Sha256);
    hasher.Update(bytes.first(1));
    hasher.Update(bytes.subspan(1));
    EXPECT_EQ(Hex(hasher.Finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct TCase {
    const char* signature;
    const char* key;
    TSignatureKind kind;
    THashKind hash;
};
inline const TCase Cases[] = {
    {"rsa-pkcs1-sha1", "rsa", TSignatureKind::RsaPkcs1, THashKind::Sha1},
    {"rsa-pkcs1-sha256", "rsa", TSignatureKind::RsaPkcs1, THashKind::Sha256},
    {"rsa-pkcs1-sha512", "rsa", TSignatureKind::RsaPkcs1, THashKind::Sha512},
    {"rsa-pss-sha256", "rsa", TSignatureKind::RsaPss, THashKind::Sha256},
    {"rsa-pss-sha512", "rsa", TSignatureKind::RsaPss, THashKind::Sha512},
    {"ec256-sha256", "ec256", TSignatureKind::Ecdsa, THashKind::Sha256},
    {"ec384-sha512", "ec384", TSignatureKind::Ecdsa, THashKind::Sha512},
    {"dsa1024-sha1", "dsa1024", TSignatureKind::Dsa, THashKind::Sha1},
    // SHA-256 over a 160-bit q: the digest's first 20 bytes are what is signed.
    {"dsa1024-sha256", "dsa1024", TSignatureKind::Dsa, THashKind::Sha256},
    {"dsa2048-sha256", "dsa2048", TSignatureKind::Dsa, THashKind::Sha256},
};

// Each signature verifies as made, and fails with one bit of the message, the
// signature or the stated algorithm changed.
inline void SignaturesOfEveryKind() {
    const std::vector<uint8_t> message = Fixture("message.bin");
    ASSERT_FALSE(message.empty());
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.signature);
        const std::vector<uint8_t> key = Fixture(std::string(c.key) + ".spki.der");
        const std::vector<uint8_t> signature = Fixture(std::string(c.signature) + ".sig");
        ASSERT_FALSE(key.empty());
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(base::crypto::Verify(c.kind, c.hash, key, message, signature));
        EXPECT_TRUE(base::crypto::KeySupported(c.kind, key));

        std::vector<uint8_t> changed = message;
        changed[3] ^= 1;
        EXPECT_FALSE(base::crypto::Verify(c.kind, c.hash, key, changed, signature));
        std::vector<uint8_t> badSignature = signature;
        badSignature[badSignature.size() - 2] ^= 0x10;
        EXPECT_FALSE(base::crypto::Verify(c.kind, c.hash, key, message, badSignature));
        const THashKind otherHash =
            c.hash == THashKind::Sha256 ? THashKind::Sha512 : THashKind::Sha256;
        EXPECT_FALSE(base::crypto::Verify(c.kind, otherHash, key, message, signature));
    }
    // A key of one kind never verifies as another; a cut key is no key.
    const std::vector<uint8_t> rsa = Fixture("rsa.spki.der");
    const std::vector<uint8_t> ec = Fixture("ec256.spki.der");
    EXPECT_FALSE(base::crypto::Verify(TSignatureKind::Ecdsa, THashKind::Sha256, rsa, message,
                                      Fixture("ec256-sha256.sig")));
    EXPECT_FALSE(base::crypto::Verify(TSignatureKind::RsaPss, THashKind::Sha256, rsa, message,
                                      Fixture("rsa-pkcs1-sha256.sig")));
    EXPECT_FALSE(base::crypto::Verify(TSignatureKind::RsaPkcs1, THashKind::Sha256, ec, message,
                                      Fixture("rsa-pkcs1-sha256.sig")));
    EXPECT_FALSE(base::crypto::KeySupported(TSignatureKind::Ecdsa, rsa));
    EXPECT_FALSE(base::crypto::KeySupported(TSignatureKind::RsaPkcs1, ec));
    const std::vector<uint8_t> cut(rsa.begin(), rsa.begin() + 100);
    EXPECT_FALSE(base::crypto::KeySupported(TSignatureKind::RsaPkcs1, cut));
    EXPECT_FALSE(base::crypto::Verify(TSignatureKind::RsaPkcs1, THashKind::Sha256, cut, message,
                                      Fixture("rsa-pkcs1-sha256.sig")));
}

} // namespace cryptocases
