// The key formats against the real tools: Debian's adb writes a key and its
// adbkey.pub, OpenSSL checks and signs; our code must agree with both byte for byte.
#include "TestFiles.h"
#include "adb/AdbKeyFormat.h"
#include "adb/Base64.h"
#include "adb/RsaMath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace adb;

namespace {

void WriteFile(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command under a time-out; returns its exit status.
int RunTool(const std::string& command) {
    const int status = std::system(("timeout 60 " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A temporary folder that is also HOME for the tools started from the test.
class KeyFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/adbkey_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDir = tmpl;
    }
    void TearDown() override { fs::remove_all(FDir); }

    // `adb keygen` in a HOME of its own, so no user's key is touched.
    void AdbKeygen(const fs::path& file) {
        if (!HaveTool("adb"))
            GTEST_SKIP() << "Debian's adb is not installed";
        ASSERT_EQ(RunTool("env HOME='" + FDir.string() + "' ADB_MDNS=0 adb keygen '" +
                          file.string() + "'"),
                  0);
    }
    void OpensslGenKey(const fs::path& file, int bits) {
        if (!HaveTool("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_EQ(RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                          std::to_string(bits) + " -out '" + file.string() + "'"),
                  0);
    }

    fs::path FDir;
};

TBytes Token(std::uint32_t seed) {
    std::mt19937 rng(seed);
    TBytes token(kTokenBytes);
    for (auto& b : token)
        b = static_cast<std::uint8_t>(rng());
    return token;
}

} // namespace

TEST(Base64, KnownVectorsAndRoundTrip) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const TBytes bytes(plain.begin(), plain.end());
        EXPECT_EQ(Base64Encode(bytes), encoded);
        EXPECT_EQ(Base64Decode(encoded), bytes) << encoded;
    }
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\n"), (TBytes{'f', 'o', 'o', 'b', 'a', 'r'}));
    std::mt19937 rng(7);
    for (std::size_t size = 0; size < 70; ++size) {
        TBytes data(size);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(Base64Decode(Base64Encode(data)), data);
    }
}

TEST(Base64, RejectsWhatNoEncoderWrites) {
    for (const char* bad : {"Z", "Zm9", "Zg=", "Z===", "Zm9v=", "Zg==Zg==", "Zm-v", "Zm9v\x80",
                            "Zh==", "Zm9=", "=Zm9"})
        EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(RsaMath, SmallModularPowersAndInverse) {
    struct Case {
        std::uint32_t n, base, exp, want;
    };
    // Worked by hand or with Python's pow(); 3233 = 61 * 53 is the textbook RSA key.
    const Case cases[] = {{3233, 65, 17, 2790}, {3233, 2790, 2753, 65},           {3233, 0, 5, 0},
                          {3233, 1, 12345, 1},  {4294967291u, 2, 4294967290u, 1}, {97, 5, 0, 1}};
    for (const auto& c : cases) {
        const TMontgomery m(TLimbs{c.n});
        const TBytes exp = {
            static_cast<std::uint8_t>(c.exp >> 24), static_cast<std::uint8_t>(c.exp >> 16),
            static_cast<std::uint8_t>(c.exp >> 8), static_cast<std::uint8_t>(c.exp)};
        const TLimbs got = m.ModExp(TLimbs{c.base}, exp);
        EXPECT_EQ(got.empty() ? 0u : got[0], c.want) << c.base << "^" << c.exp << " mod " << c.n;
    }
    for (std::uint32_t odd : {1u, 3u, 0xFFFFFFFFu, 0x12345679u})
        EXPECT_EQ(odd * NegInverse32(odd), 0xFFFFFFFFu) << odd;
    EXPECT_THROW(TMontgomery(TLimbs{10}), std::invalid_argument);
    EXPECT_THROW(TMontgomery(TLimbs{3233}).ModExp(TLimbs{3233}, TBytes{1}), std::invalid_argument);
}

TEST(TokenBlock, IsPkcs1Sha1DigestInfo) {
    const TBytes token = Token(1);
    const TBytes block = TokenSignatureBlock(token);
    ASSERT_EQ(block.size(), kRsaBytes);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    for (std::size_t i = 2; i < kRsaBytes - 36; ++i)
        ASSERT_EQ(block[i], 0xFF) << i;
    const TBytes tail(block.end() - 36, block.end());
    TBytes want = {0x00, 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B,
                   0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    want.insert(want.end(), token.begin(), token.end());
    EXPECT_EQ(tail, want);
    EXPECT_THROW(TokenSignatureBlock(TBytes(19)), std::invalid_argument);
}

// adb's own key file: we read it, write it back identically, and derive the very
// adbkey.pub that adb wrote beside it.
TEST_F(KeyFiles, AgreesWithAdbKeygen) {
    const fs::path key = FDir / "adbkey";
    AdbKeygen(key);
    const std::string pem = testfiles::ReadWhole(key);
    const std::string pub = testfiles::ReadWhole(key.string() + ".pub");
    const TRsaPrivateKey parsed = ParsePrivateKeyPem(pem);
    EXPECT_EQ(EncodePrivateKeyPem(parsed), pem);

    const auto blank = pub.find(' ');
    ASSERT_EQ(blank, 700u) << "adb's line is 700 base64 characters, a blank, user@host";
    EXPECT_EQ(AdbPublicKeyLine(parsed, pub.substr(blank + 1)), pub);

    const auto blob = Base64Decode(pub.substr(0, blank));
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), kAndroidKeyBlobBytes);
    auto le32 = [&](std::size_t at) {
        return (*blob)[at] | ((*blob)[at + 1] << 8) | ((*blob)[at + 2] << 16) |
               (std::uint32_t((*blob)[at + 3]) << 24);
    };
    EXPECT_EQ(le32(0), 64u);
    EXPECT_EQ(le32(520), 65537u);
}

// A key OpenSSL made (PKCS#8 and the older PKCS#1 form): parsed, written back as
// OpenSSL writes it, accepted by `openssl pkey -check`; our plain signature equals
// OpenSSL's PKCS#1 v1.5 signature of the token taken as a SHA-1 digest.
TEST_F(KeyFiles, AgreesWithOpenssl) {
    const fs::path key = FDir / "k.pem";
    OpensslGenKey(key, 2048);
    const std::string pem = testfiles::ReadWhole(key);
    const TRsaPrivateKey parsed = ParsePrivateKeyPem(pem);
    EXPECT_EQ(EncodePrivateKeyPem(parsed), pem);

    const fs::path ours = FDir / "ours.pem";
    WriteFile(ours, EncodePrivateKeyPem(parsed));
    EXPECT_EQ(RunTool("openssl pkey -in '" + ours.string() + "' -check -noout"), 0);

    const fs::path legacy = FDir / "legacy.pem";
    ASSERT_EQ(RunTool("openssl rsa -traditional -in '" + key.string() + "' -out '" +
                      legacy.string() + "'"),
              0);
    ASSERT_NE(testfiles::ReadWhole(legacy).find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(EncodePrivateKeyPem(ParsePrivateKeyPem(testfiles::ReadWhole(legacy))), pem);

    for (std::uint32_t seed : {1u, 2u}) {
        const TBytes token = Token(seed);
        WriteFile(FDir / "token", std::string(token.begin(), token.end()));
        ASSERT_EQ(RunTool("openssl pkeyutl -sign -inkey '" + key.string() +
                          "' -pkeyopt digest:sha1 -in '" + (FDir / "token").string() + "' -out '" +
                          (FDir / "sig").string() + "'"),
                  0);
        const std::string theirs = testfiles::ReadWhole(FDir / "sig");
        const TBytes signature = SignTokenPlain(parsed, token);
        EXPECT_EQ(std::string(signature.begin(), signature.end()), theirs);
        EXPECT_TRUE(VerifyTokenSignature(parsed.n, parsed.e, token, signature));
        TBytes wrong = signature;
        wrong[100] ^= 1;
        EXPECT_FALSE(VerifyTokenSignature(parsed.n, parsed.e, token, wrong));
        TBytes otherToken = token;
        otherToken[0] ^= 1;
        EXPECT_FALSE(VerifyTokenSignature(parsed.n, parsed.e, otherToken, signature));
    }
}

// A key whose private exponent we damage is written faithfully, and OpenSSL's check
// then fails: the check above does look at the numbers.
TEST_F(KeyFiles, OpensslCheckSeesADamagedKey) {
    const fs::path key = FDir / "k.pem";
    OpensslGenKey(key, 2048);
    TRsaPrivateKey parsed = ParsePrivateKeyPem(testfiles::ReadWhole(key));
    parsed.d.back() ^= 2;
    WriteFile(FDir / "bad.pem", EncodePrivateKeyPem(parsed));
    EXPECT_NE(RunTool("openssl pkey -in '" + (FDir / "bad.pem").string() + "' -check -noout"), 0);
}

// Numbers that do not belong together are refused whichever one is off: a signer
// using d and one using the CRT parts would disagree.
TEST_F(KeyFiles, RejectsNumbersThatDoNotBelongTogether) {
    const fs::path key = FDir / "k.pem";
    OpensslGenKey(key, 2048);
    const TRsaPrivateKey good = ParsePrivateKeyPem(testfiles::ReadWhole(key));
    EXPECT_TRUE(KeyNumbersAgree(good));
    for (TBytes TRsaPrivateKey::*part :
         {&TRsaPrivateKey::d, &TRsaPrivateKey::dp, &TRsaPrivateKey::dq, &TRsaPrivateKey::qinv,
          &TRsaPrivateKey::p}) {
        TRsaPrivateKey bad = good;
        (bad.*part).back() ^= 2;
        EXPECT_FALSE(KeyNumbersAgree(bad));
        EXPECT_THROW(ParsePrivateKeyPem(EncodePrivateKeyPem(bad)), EKeyFormat);
    }
    TRsaPrivateKey swapped = good; // p and q exchanged without a new qinv
    std::swap(swapped.p, swapped.q);
    std::swap(swapped.dp, swapped.dq);
    EXPECT_FALSE(KeyNumbersAgree(swapped));
}

TEST_F(KeyFiles, RejectsKeysAdbCannotUse) {
    const fs::path small = FDir / "small.pem";
    OpensslGenKey(small, 1024);
    EXPECT_THROW(ParsePrivateKeyPem(testfiles::ReadWhole(small)), EKeyFormat);

    const fs::path key = FDir / "k.pem";
    OpensslGenKey(key, 2048);
    const std::string pem = testfiles::ReadWhole(key);
    const auto body = pem.find('\n') + 1;
    std::vector<std::string> bad = {
        "",
        "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n",
        pem.substr(0, pem.size() - 30),                   // no END line
        pem.substr(0, body) + "!" + pem.substr(body + 1), // not base64
        pem.substr(0, body) + pem.substr(body + 64 + 1),  // a line missing: DER cut short
    };
    // Another algorithm's identifier in place of rsaEncryption.
    TBytes der = EncodePrivateKeyDer(ParsePrivateKeyPem(pem));
    der[17] ^= 0x01;
    bad.push_back("-----BEGIN PRIVATE KEY-----\n" + Base64Encode(der) +
                  "\n-----END PRIVATE KEY-----\n");
    for (const auto& text : bad)
        EXPECT_THROW(ParsePrivateKeyPem(text), EKeyFormat) << text.substr(0, 80);
}

TEST(AndroidBlob, RejectsModuliItCannotHold) {
    TBytes even(kRsaBytes, 0xFF);
    even.back() = 0xFE;
    EXPECT_THROW(AndroidPublicKeyBlob(even, 65537), EKeyFormat);
    EXPECT_THROW(AndroidPublicKeyBlob(TBytes(128, 0xFF), 65537), EKeyFormat);
}
