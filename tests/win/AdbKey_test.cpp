// The adb key on Windows: made by BoringSSL, written where and as Google's adb writes
// it, read back, and its signatures checked against the portable RSA arithmetic.
#include "Doubles.h"
#include "adb/AdbKeyFormat.h"
#include "adb/AdbKeyStore.h"
#include "base/win/Win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>

using namespace adb;
using doubles::detail::ReadFileBytes;
using doubles::detail::WriteFileBytes;

namespace {

class AdbKeyFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(static_cast<DWORD>(std::size(temp)), temp), 0u);
        const std::wstring unique =
            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
        FRoot = std::wstring(temp) + L"adbkey-test-" + unique;
        ASSERT_TRUE(CreateDirectoryW(FRoot.c_str(), nullptr));
        // The .android folder itself does not exist yet, as on a PC that never ran adb.
        Folder = win::Narrow(FRoot) + "\\.android";
    }
    void TearDown() override {
        for (const char* name : {"adbkey", "adbkey.pub"})
            DeleteFileW(win::Wide(Folder + "\\" + name).c_str());
        RemoveDirectoryW(win::Wide(Folder).c_str());
        RemoveDirectoryW(FRoot.c_str());
    }

    std::string KeyFile() const { return ReadFileBytes(Folder + "\\adbkey"); }
    std::string PubFile() const { return ReadFileBytes(Folder + "\\adbkey.pub"); }

    std::string Folder;

  private:
    std::wstring FRoot;
};

std::array<std::uint8_t, kAuthTokenSize> Token(unsigned seed) {
    std::mt19937 rng(seed);
    std::array<std::uint8_t, kAuthTokenSize> token{};
    for (auto& b : token)
        b = static_cast<std::uint8_t>(rng());
    return token;
}

} // namespace

// No key yet: one is made and written in adb's formats; the PEM is what the
// portable writer gives for the same numbers (the native tests check that writer
// against OpenSSL and adb), the .pub line is the one adb derives from the key, and
// its signature is exactly the raw PKCS#1 signature of the token.
TEST_F(AdbKeyFiles, MakesAKeyInAdbsFormat) {
    const TAuthKeyPtr key = LoadOrCreateAdbKey(Folder, "tester@PC");
    const std::string pem = KeyFile();
    ASSERT_FALSE(pem.empty());
    const TRsaPrivateKey parsed = ParsePrivateKeyPem(pem);
    EXPECT_EQ(EncodePrivateKeyPem(parsed), pem);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(parsed.e, (TBytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(parsed.n.size(), kRsaBytes);

    EXPECT_EQ(PubFile(), AdbPublicKeyLine(parsed, "tester@PC"));
    EXPECT_EQ(key->PublicKeyLine(), PubFile());
    EXPECT_EQ(PubFile().size(), 700u + 1 + 9);

    for (unsigned seed : {1u, 2u, 3u}) {
        const auto token = Token(seed);
        const auto signature = key->Sign(token);
        EXPECT_TRUE(VerifyTokenSignature(parsed.n, parsed.e, token, signature));
        const TBytes plain = SignTokenPlain(parsed, token);
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), plain.begin(), plain.end()));
    }
    // Nothing but the two files is left behind (no temporary copies).
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(win::Wide(Folder + "\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int files = 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++files;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    EXPECT_EQ(files, 2);
}

// An existing key is used as it stands and never replaced; a missing .pub beside it
// is written, an existing one is left alone.
TEST_F(AdbKeyFiles, KeepsAnExistingKey) {
    const TAuthKeyPtr first = LoadOrCreateAdbKey(Folder, "tester@PC");
    const std::string pem = KeyFile();
    ASSERT_TRUE(DeleteFileW(win::Wide(Folder + "\\adbkey.pub").c_str()));

    const TAuthKeyPtr second = LoadOrCreateAdbKey(Folder, "tester@PC");
    EXPECT_EQ(KeyFile(), pem);
    EXPECT_EQ(second->PublicKeyLine(), first->PublicKeyLine());
    EXPECT_EQ(PubFile(), first->PublicKeyLine());

    ASSERT_TRUE(WriteFileBytes(Folder + "\\adbkey.pub", "kept as the user left it"));
    LoadOrCreateAdbKey(Folder, "tester@PC");
    EXPECT_EQ(PubFile(), "kept as the user left it");
    const auto token = Token(9);
    EXPECT_EQ(second->Sign(token), first->Sign(token));
}

// A key made elsewhere (the numbers from BoringSSL's generator, written by the portable
// writer as adb would) signs the same through the file as through its numbers.
TEST_F(AdbKeyFiles, ReadsAKeyWrittenBeforehand) {
    const TRsaPrivateKey made = GenerateRsaKey();
    ASSERT_TRUE(CreateDirectoryW(win::Wide(Folder).c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(Folder + "\\adbkey", EncodePrivateKeyPem(made)));
    const TAuthKeyPtr key = LoadOrCreateAdbKey(Folder, "someone@else");
    EXPECT_EQ(key->PublicKeyLine(), AdbPublicKeyLine(made, "someone@else"));
    const auto token = Token(4);
    EXPECT_TRUE(VerifyTokenSignature(made.n, made.e, token, key->Sign(token)));
}

// A file that is not a usable key is an error, and the file stays as it was: the
// user's key is never overwritten, even a damaged one.
TEST_F(AdbKeyFiles, RefusesADamagedKeyAndLeavesIt) {
    ASSERT_TRUE(CreateDirectoryW(win::Wide(Folder).c_str(), nullptr));
    TRsaPrivateKey made = GenerateRsaKey();
    made.d.back() ^= 4; // numbers that do not belong together, with or without CRT
    made.dp.back() ^= 4;
    const std::vector<std::string> damaged = {"not a key at all", EncodePrivateKeyPem(made)};
    for (const auto& text : damaged) {
        ASSERT_TRUE(WriteFileBytes(Folder + "\\adbkey", text));
        EXPECT_THROW(LoadOrCreateAdbKey(Folder, "u@h"), TKeyFileError);
        EXPECT_EQ(KeyFile(), text);
    }
}

// Where Google's adb keeps its key: the profile folder's .android, as Windows (here
// Wine) reports the profile; the user@host label is never empty on either side.
TEST(AdbKeyPlace, ProfileFolderAndLabel) {
    wchar_t profile[MAX_PATH];
    ASSERT_GT(
        GetEnvironmentVariableW(L"USERPROFILE", profile, static_cast<DWORD>(std::size(profile))),
        0u);
    EXPECT_EQ(AdbKeyFolder(), win::Narrow(profile) + "\\.android");
    const std::string label = AdbUserAtHost();
    const auto at = label.find('@');
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, 0u);
    EXPECT_LT(at + 1, label.size());
}
