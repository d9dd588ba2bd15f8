// The signature check on arbitrary bytes taken as a package: the archive's end,
// the APK Signing Block, the JAR manifest and PKCS#7 blocks it names. It must
// never crash, and it must never call damaged bytes verified without a signer.
#include "signing/ApkSignature.h"
#include "signing/Certificate.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto zip = std::make_shared<const apk::TZipReader>(
            apk::MakeMemoryFile(std::vector<uint8_t>(data, data + size)));
        for (int minSdk : {14, 24}) {
            const signing::TSignatureReport r =
                signing::VerifyApkSignatures(zip, signing::TPackageSdk{minSdk, 29});
            if (r.verified && r.signers.empty())
                __builtin_trap();
        }
    } catch (const base::TDataError&) {
    }
    // The same bytes as one certificate.
    try {
        signing::ParseCertificate(std::span<const uint8_t>(data, size));
    } catch (const signing::TCertificateError&) {
    }
    return 0;
}
