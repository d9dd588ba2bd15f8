// Checks the signatures of packages as the program does and prints the verdict in
// words close to `apksigner verify --verbose --print-certs`, so the two can be set
// side by side (bench/apk_verify.sh, scripts/compare-signatures).
//   apksig_tool FILE.apk...
#include "signing/ApkSignature.h"

#include <cstdio>

namespace {

const char* FailureName(signing::TSignatureFailure f) {
    using enum signing::TSignatureFailure;
    switch (f) {
    case None:
        return "none";
    case Unsigned:
        return "unsigned";
    case Modified:
        return "modified";
    case MemberNotSigned:
        return "member-not-signed";
    case BadSignature:
        return "bad-signature";
    case BadCertificate:
        return "bad-certificate";
    case Unsupported:
        return "unsupported";
    case Malformed:
        return "malformed";
    case Stripped:
        return "stripped";
    case SignersDiffer:
        return "signers-differ";
    case SchemeTooOld:
        return "scheme-too-old";
    case SandboxNeedsV2:
        return "sandbox-needs-v2";
    case TooManySigners:
        return "too-many-signers";
    case Unchecked:
        return "unchecked";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    int bad = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            auto zip = std::make_shared<const apk::TZipReader>(apk::OpenFileForReading(argv[i]));
            const signing::TPackageSdk sdk = signing::ReadPackageSdk(*zip);
            const signing::TSignatureReport r = signing::VerifyApkSignatures(zip, sdk);
            if (argc > 2)
                std::printf("== %s\n", argv[i]);
            std::printf("Verifies: %s\n", r.verified ? "true" : "false");
            std::printf("minSdk: %d, targetSdk: %d\n", sdk.minSdk, sdk.targetSdk);
            std::printf("Verified using v1 scheme (JAR signing): %s\n", r.v1 ? "true" : "false");
            std::printf("Verified using v2 scheme (APK Signature Scheme v2): %s\n",
                        r.v2 ? "true" : "false");
            std::printf("Verified using v3 scheme (APK Signature Scheme v3): %s\n",
                        r.v3 ? "true" : "false");
            std::printf("Verified using v3.1 scheme (APK Signature Scheme v3.1): %s\n",
                        r.v31 ? "true" : "false");
            if (!r.verified)
                std::printf("Failure: %s: %s\n", FailureName(r.failure), r.detail.c_str());
            for (size_t s = 0; s < r.signers.size(); ++s) {
                const signing::TCertificate& c = r.signers[s];
                std::printf("Signer #%zu certificate DN: %s\n", s + 1, c.subject.c_str());
                std::printf("Signer #%zu certificate SHA-256 digest: %s\n", s + 1,
                            c.sha256.c_str());
                std::printf("Signer #%zu key: %s %u, valid %s to %s\n", s + 1, c.keyType.c_str(),
                            c.keyBits, c.notBefore.c_str(), c.notAfter.c_str());
            }
            for (size_t s = 0; s < r.lineage.size(); ++s)
                std::printf("Lineage #%zu SHA-256 digest: %s\n", s + 1,
                            r.lineage[s].sha256.c_str());
            bad += r.verified ? 0 : 1;
        } catch (const std::exception& e) {
            std::printf("Error: %s\n", e.what());
            ++bad;
        }
    }
    return bad ? 1 : 0;
}
