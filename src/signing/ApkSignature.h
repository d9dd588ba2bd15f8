#pragma once
// Who signed a package, checked the way the phone and apksigner check it: JAR
// signing (v1), APK Signature Scheme v2, v3 and v3.1 (the APK Signing Block),
// with the rules of which schemes count for the package's minimum Android version,
// and v3 key rotation. The package is read in ranges, never whole.
#include "apk/ZipReader.h"
#include "base/CancelToken.h"
#include "signing/Certificate.h"

#include <memory>
#include <string>
#include <vector>

namespace signing {

// Why a package would not install for its signature, in the phone's terms.
enum class TSignatureFailure {
    None,
    Unsigned,        // no signature of any scheme
    Modified,        // contents changed after signing (a digest differs)
    MemberNotSigned, // a member added after signing, or one no signer covers
    BadSignature,    // a signature does not verify with its certificate
    BadCertificate,  // a certificate or key cannot be read
    Unsupported,     // an algorithm the package's minimum Android version lacks
    Malformed,       // a signature structure does not hold together
    Stripped,        // a newer scheme was signed but has been removed
    SignersDiffer,   // the schemes name different signers
    SchemeTooOld,    // only JAR signing, for a package targeting Android 11 or later
    SandboxNeedsV2,  // only JAR signing, for a package asking for sandbox version 2
    TooManySigners,  // more than ten signers in the JAR signature or the v2 block
    Unchecked,       // a key this computer's crypto cannot use (the phone may well take it)
};

struct TSignatureReport {
    bool verified = false;
    bool v1 = false; // schemes that verified
    bool v2 = false;
    bool v3 = false;
    bool v31 = false;
    // The package's signer(s) as the phone records them: v3's current signer when
    // v3 verified, else v2's, else v1's.
    std::vector<TCertificate> signers;
    // Past signers from the v3 rotation lineage, oldest first, the current one last;
    // empty without rotation. A phone with any of these installed takes the update.
    std::vector<TCertificate> lineage;
    TSignatureFailure failure = TSignatureFailure::None;
    std::string detail; // the first fault, technical, English (logs and tests)
};

// The Android versions the package's manifest names in <uses-sdk>: the minimum
// (1 when it states none) and the target (the minimum when it states none); and
// the sandbox version it asks for.
struct TPackageSdk {
    int minSdk = 1;
    int targetSdk = 1;
    int targetSandboxVersion = 1; // <manifest android:targetSandboxVersion>
};
TPackageSdk ReadPackageSdk(const apk::TZipReader& zip);

// Checks every signature the package carries, as a phone running any Android
// version from `sdk.minSdk` on would. Never throws for what is inside the package;
// an unreadable archive is reported as TSignatureFailure::Malformed. Cancelling
// `*cancel` from another thread ends the check within a piece of hashing (1 MiB, or
// one signature); it then reports TSignatureFailure::Unchecked.
TSignatureReport VerifyApkSignatures(std::shared_ptr<const apk::TZipReader> zip, TPackageSdk sdk,
                                     const base::TCancelToken* cancel = nullptr);

} // namespace signing
