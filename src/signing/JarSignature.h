#pragma once
// JAR signing (v1) of a package: META-INF/MANIFEST.MF, the signature files (.SF)
// and their PKCS#7 signature blocks (.RSA, .DSA, .EC). Used by ApkSignature.
#include "signing/ApkSignature.h"

#include <set>

namespace signing::v1 {

struct TResult {
    bool present = false; // a manifest exists
    std::vector<TCertificate> signers;
};

// Throws TSignatureFault (ApkSignatureFault.h) on the first fault. `foundSchemes`
// holds the APK Signing Block schemes that verified (2, 3), for the .SF's
// X-Android-APK-Signed check against stripping.
TResult Verify(const std::shared_ptr<const apk::TZipReader>& zip, int minSdk,
               const std::set<int>& foundSchemes, const base::TCancelToken* cancel = nullptr);

} // namespace signing::v1
