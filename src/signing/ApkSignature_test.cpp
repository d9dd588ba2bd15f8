#include "SignatureCases.h"
#include "signing/Certificate.h"

namespace {

TEST(ApkSignature, AgreesWithApksigner) {
    signaturecases::AgreesWithApksigner();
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
