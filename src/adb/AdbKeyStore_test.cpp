// The adb key's operations: a new key has the shape adb gives its keys, and the AUTH
// signature is the one adb makes (the token signed as a SHA-1 digest, PKCS#1 v1.5),
// checked by BoringSSL's RSA_verify, by the program's own RSA arithmetic and, for a
// key Debian's `adb keygen` made, against OpenSSL signing with that key.
#include "adb/AdbKeyStore.h"

#include "doubles/DeviceDouble.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <random>

using namespace testing_support;

namespace adb {
namespace {

std::array<std::uint8_t, kAuthTokenSize> Token(unsigned seed) {
    std::mt19937 rng(seed);
    std::array<std::uint8_t, kAuthTokenSize> token{};
    for (auto& b : token)
        b = static_cast<std::uint8_t>(rng());
    return token;
}

// Whether BoringSSL, given only the public numbers, accepts `signature` as adb's
// signature of `digest`.
bool RsaVerify(const TRsaPrivateKey& key, std::span<const std::uint8_t> digest,
               std::span<const std::uint8_t> signature) {
    RSA* rsa = RSA_new();
    RSA_set0_key(rsa, BN_bin2bn(key.n.data(), key.n.size(), nullptr),
                 BN_bin2bn(key.e.data(), key.e.size(), nullptr), nullptr);
    const int ok =
        RSA_verify(NID_sha1, digest.data(), digest.size(), signature.data(), signature.size(), rsa);
    RSA_free(rsa);
    return ok == 1;
}

bool HaveAdbAndOpenssl() {
    return std::filesystem::exists("/usr/bin/adb") && std::filesystem::exists("/usr/bin/openssl");
}

// A key from Debian's `adb keygen`: its numbers, its .pub line and its file.
struct TAdbMadeKey {
    TRsaPrivateKey numbers;
    std::string pubLine;
    std::filesystem::path file;
};

TAdbMadeKey AdbKeygen(const std::filesystem::path& dir) {
    TAdbMadeKey made;
    made.file = dir / "adbkey";
    const TRunResult r = Run({"adb", "keygen", made.file.string()}, {"HOME=" + dir.string()});
    if (r.exitCode != 0)
        throw std::runtime_error("adb keygen failed: " + r.output);
    made.numbers = ParsePrivateKeyPem(ReadText(made.file));
    made.pubLine = ReadText(made.file.string() + ".pub");
    while (!made.pubLine.empty() && (made.pubLine.back() == '\n' || made.pubLine.back() == '\0'))
        made.pubLine.pop_back();
    return made;
}

} // namespace

TEST(AdbKeyStore, NewKeyIsAdbsShape) {
    const TRsaPrivateKey a = GenerateRsaKey();
    const TRsaPrivateKey b = GenerateRsaKey();
    for (const TRsaPrivateKey* key : {&a, &b}) {
        EXPECT_EQ(key->n.size(), kRsaBytes);
        EXPECT_EQ(key->e, (TBytes{0x01, 0x00, 0x01}));
        EXPECT_EQ(key->p.size(), kRsaBytes / 2);
        EXPECT_EQ(key->q.size(), kRsaBytes / 2);
        EXPECT_TRUE(KeyNumbersAgree(*key));
        // Written and read back as adb's file holds it, the numbers are the same.
        const TRsaPrivateKey again = ParsePrivateKeyPem(EncodePrivateKeyPem(*key));
        EXPECT_EQ(again.n, key->n);
        EXPECT_EQ(again.d, key->d);
        EXPECT_EQ(again.qinv, key->qinv);
    }
    EXPECT_NE(a.n, b.n);
}

// Every signature BoringSSL accepts for the token itself as the SHA-1 digest and no
// other: not one bit changed, not another token, not the token hashed once more,
// not another key's.
TEST(AdbKeyStore, SignsTheTokenAsAdbDoes) {
    const TRsaPrivateKey key = GenerateRsaKey();
    const TRsaPrivateKey other = GenerateRsaKey();
    const TAuthKeyPtr signer = MakeAuthKey(key, "ours@test");
    const TAuthKeyPtr otherSigner = MakeAuthKey(other, "ours@test");
    EXPECT_EQ(signer->PublicKeyLine(), AdbPublicKeyLine(key, "ours@test"));
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto token = Token(seed);
        const auto signature = signer->Sign(token);
        EXPECT_TRUE(RsaVerify(key, token, signature));
        EXPECT_TRUE(VerifyTokenSignature(key.n, key.e, token, signature));
        const TBytes plain = SignTokenPlain(key, token);
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), plain.begin(), plain.end()));

        auto flipped = signature;
        flipped[100] ^= 0x10;
        EXPECT_FALSE(RsaVerify(key, token, flipped));
        EXPECT_FALSE(RsaVerify(key, Token(seed + 100), signature));
        std::uint8_t hashed[SHA_DIGEST_LENGTH];
        SHA1(token.data(), token.size(), hashed);
        EXPECT_FALSE(RsaVerify(key, hashed, signature));
        EXPECT_FALSE(RsaVerify(key, token, otherSigner->Sign(token)));
    }
}

// A key Debian's adb made signs through our code exactly as OpenSSL signs with that
// file (PKCS#1 v1.5 is deterministic), and its public line is the one adb wrote.
TEST(AdbKeyStore, SignsWithAKeyDebiansAdbMade) {
    if (!HaveAdbAndOpenssl())
        GTEST_SKIP() << "Debian's adb or openssl is not installed";
    TTempDir dir;
    const TAdbMadeKey made = AdbKeygen(dir.Path());
    const std::string userAtHost = made.pubLine.substr(made.pubLine.find(' ') + 1);
    const TAuthKeyPtr signer = MakeAuthKey(made.numbers, userAtHost);
    EXPECT_EQ(signer->PublicKeyLine(), made.pubLine);

    const auto token = Token(7);
    const auto tokenFile = dir.Path() / "token", sigFile = dir.Path() / "sig";
    std::ofstream(tokenFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(token.data()), token.size());
    ASSERT_EQ(testing_support::Run({"openssl", "pkeyutl", "-sign", "-inkey", made.file.string(),
                                    "-pkeyopt", "digest:sha1", "-in", tokenFile.string(), "-out",
                                    sigFile.string()})
                  .exitCode,
              0);
    const std::string expected = ReadText(sigFile);
    const auto signature = signer->Sign(token);
    EXPECT_EQ(std::string(signature.begin(), signature.end()), expected);
}

// Numbers that do not belong together, or a key of another size, never become a
// signer: a phone would only answer with silence.
TEST(AdbKeyStore, RefusesNumbersThatDoNotBelongTogether) {
    const TRsaPrivateKey good = GenerateRsaKey();
    const std::vector<std::pair<const char*, TBytes TRsaPrivateKey::*>> damaged = {
        {"d", &TRsaPrivateKey::d},       {"dp", &TRsaPrivateKey::dp}, {"dq", &TRsaPrivateKey::dq},
        {"qinv", &TRsaPrivateKey::qinv}, {"p", &TRsaPrivateKey::p},   {"e", &TRsaPrivateKey::e},
    };
    for (const auto& [name, field] : damaged) {
        TRsaPrivateKey key = good;
        (key.*field).back() ^= 2;
        EXPECT_THROW(MakeAuthKey(key, "u@h"), TKeyFileError) << name;
    }
    TRsaPrivateKey shorter = good;
    shorter.n.erase(shorter.n.begin());
    EXPECT_THROW(MakeAuthKey(shorter, "u@h"), TKeyFileError);
    EXPECT_NO_THROW(MakeAuthKey(good, "u@h"));
}

} // namespace adb
