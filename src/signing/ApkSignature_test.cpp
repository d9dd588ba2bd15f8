#include "SignatureCases.h"
#include "signing/Certificate.h"

namespace {

TEST(ApkSignature, AgreesWithApksigner) {
    signaturecases::AgreesWithApksigner();
}
TEST(ApkSignature, Table) {
    signaturecases::Table();
}
TEST(ApkSignature, RotationLineage) {
    signaturecases::RotationLineage();
}

// What `dumpsys package` prints for a signer is Java's Arrays.hashCode of the
// certificate: signed bytes, int arithmetic that wraps.
TEST(ApkSignature, JavaArraysHashCode) {
    const uint8_t small[] = {1, 2, 3};
    EXPECT_EQ(signing::JavaArraysHashCode(small), 30817);
    const uint8_t negative[] = {0xff};
    EXPECT_EQ(signing::JavaArraysHashCode(negative), 30);
    EXPECT_EQ(signing::JavaArraysHashCode({}), 1);
    std::vector<uint8_t> wraps(64, 0x80);
    int32_t java = 1;
    for (uint8_t b : wraps)
        java = static_cast<int32_t>(31u * static_cast<uint32_t>(java) +
                                    static_cast<uint32_t>(static_cast<int8_t>(b)));
    EXPECT_EQ(signing::JavaArraysHashCode(wraps), java);
}

} // namespace

namespace {

// A check called off gives no verdict (the window leaves the package to the
// phone); the same package checked to the end verifies. Both schemes' paths: the
// block's digests and, for a package for older phones, the JAR members.
TEST(ApkSignature, CalledOffGivesNoVerdict) {
    for (const char* name : {"rsa2048-all", "rsa2048-v1"}) {
        SCOPED_TRACE(name);
        auto zip = std::make_shared<const apk::TZipReader>(
            apk::OpenFileForReading(signaturecases::Fixture(std::string(name) + ".apk")));
        const signing::TPackageSdk sdk = signing::ReadPackageSdk(*zip);
        const base::TCancelToken off;
        off.Cancel();
        const signing::TSignatureReport cancelled = signing::VerifyApkSignatures(zip, sdk, &off);
        EXPECT_FALSE(cancelled.verified);
        EXPECT_EQ(cancelled.failure, signing::TSignatureFailure::Unchecked);
        const base::TCancelToken on;
        EXPECT_TRUE(signing::VerifyApkSignatures(zip, sdk, &on).verified);
    }
}

} // namespace
