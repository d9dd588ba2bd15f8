#pragma once
// The signature check beside Debian's apksigner, run natively and under Wine, both
// on BoringSSL: packages signed by apksigner and damaged copies of them
// (scripts/make-signing-fixtures), each with what `apksigner verify --verbose
// --print-certs` said of it in NAME.verdict.txt.
#include "TestFiles.h"
#include "signing/ApkSignature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace signaturecases {

using signing::TSignatureFailure;

inline std::string Fixture(const std::string& name, const char* folder = "apk") {
    return std::string(POMELUX_FIXTURES) + "/signing/" + folder + "/" + name;
}

struct TVerdict {
    bool verifies = false;
    bool v1 = false, v2 = false, v3 = false;
    std::vector<std::string> sha256;
};

// apksigner's words, as the fixture script kept them.
inline TVerdict ReadVerdict(const std::string& name, const char* folder = "apk") {
    TVerdict v;
    std::istringstream in(testfiles::ReadWhole(Fixture(name + ".verdict.txt", folder)));
    const std::string digest = " certificate SHA-256 digest: ";
    for (std::string line; std::getline(in, line);) {
        if (line == "Verifies")
            v.verifies = true;
        auto flag = [&](const char* scheme, bool& out) {
            const std::string head = std::string("Verified using ") + scheme + " scheme";
            if (line.rfind(head, 0) == 0)
                out = line.size() >= 4 && line.compare(line.size() - 4, 4, "true") == 0;
        };
        flag("v1", v.v1);
        flag("v2", v.v2);
        flag("v3", v.v3);
        const size_t at = line.find(digest);
        if (line.rfind("Signer #", 0) == 0 && at != std::string::npos)
            v.sha256.push_back(line.substr(at + digest.size()));
    }
    return v;
}

struct TCase {
    const char* name;
    TSignatureFailure failure;        // ours, more precise than a yes or no
    const char* commonName = nullptr; // the signer we name, when it verifies
    const char* keyType = nullptr;
    unsigned keyBits = 0;
};

inline const TCase Cases[] = {
    {"rsa2048-v1", TSignatureFailure::None, "Pomelux rsa2048", "RSA", 2048},
    {"rsa2048-v2", TSignatureFailure::None, "Pomelux rsa2048", "RSA", 2048},
    {"rsa2048-all", TSignatureFailure::None, "Pomelux rsa2048", "RSA", 2048},
    {"rsa4096-v1v2", TSignatureFailure::None, "Pomelux rsa4096", "RSA", 4096},
    {"ec256-all", TSignatureFailure::None, "Pomelux ec256", "EC", 256},
    {"dsa-v1v2", TSignatureFailure::None, "Pomelux dsa", "DSA", 1024},
    {"rotated-v3", TSignatureFailure::None, "Pomelux rotated", "RSA", 2048},
    // The JAR signature does not cover the central directory; v2 and v3 do.
    {"rsa2048-v1-directory-byte", TSignatureFailure::None, "Pomelux rsa2048", "RSA", 2048},
    {"rsa2048-all-directory-byte", TSignatureFailure::Modified, nullptr, nullptr, 0},
    {"rsa2048-all-member-byte", TSignatureFailure::Modified, nullptr, nullptr, 0},
    {"rsa2048-v1-member-byte", TSignatureFailure::Modified, nullptr, nullptr, 0},
    {"rsa2048-all-block-byte", TSignatureFailure::BadSignature, nullptr, nullptr, 0},
    {"rsa2048-v1-member-added", TSignatureFailure::MemberNotSigned, nullptr, nullptr, 0},
    // Appending moved the directory away from the signing block: v2 and v3 are gone,
    // which the JAR signature's X-Android-APK-Signed line gives away.
    {"rsa2048-all-member-added", TSignatureFailure::Stripped, nullptr, nullptr, 0},
    {"unsigned", TSignatureFailure::Unsigned, nullptr, nullptr, 0},
    // v2 alone for a package that also runs on Android 4.0, which knows only JAR signing.
    {"v2only-min14", TSignatureFailure::Unsigned, nullptr, nullptr, 0},
    // An EC JAR signature for a package that runs on Android 4.0 (EC came with 4.3).
    {"ec256-v1-min14", TSignatureFailure::Unsupported, nullptr, nullptr, 0},
    {"rsa2048-v1-target30", TSignatureFailure::SchemeTooOld, nullptr, nullptr, 0},
};

inline signing::TSignatureReport Check(const std::string& name, const char* folder = "apk") {
    auto zip = std::make_shared<const apk::TZipReader>(
        apk::OpenFileForReading(Fixture(name + ".apk", folder)));
    return signing::VerifyApkSignatures(zip, signing::ReadPackageSdk(*zip));
}

inline void AgreesWithApksigner() {
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.name);
        const TVerdict expected = ReadVerdict(c.name);
        const signing::TSignatureReport ours = Check(c.name);
        EXPECT_EQ(ours.verified, expected.verifies) << ours.detail;
        EXPECT_EQ(ours.failure, c.failure) << ours.detail;
        if (!expected.verifies || !ours.verified)
            continue;
        EXPECT_EQ(ours.v1, expected.v1);
        EXPECT_EQ(ours.v2, expected.v2);
        EXPECT_EQ(ours.v3, expected.v3);
        std::vector<std::string> digests;
        for (const signing::TCertificate& cert : ours.signers)
            digests.push_back(cert.sha256);
        std::vector<std::string> want = expected.sha256;
        std::sort(digests.begin(), digests.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(digests, want);
        ASSERT_EQ(ours.signers.size(), 1u);
        const signing::TCertificate& signer = ours.signers[0];
        EXPECT_EQ(signer.commonName, c.commonName);
        EXPECT_EQ(signer.organization, "Pomelux Test");
        EXPECT_EQ(signer.keyType, c.keyType);
        EXPECT_EQ(signer.keyBits, c.keyBits);
        EXPECT_EQ(signer.subject, std::string("CN=") + c.commonName + ", O=Pomelux Test, C=CN");
        // keytool's -validity 3650: ten years from the day the fixtures were made.
        ASSERT_EQ(signer.notBefore.size(), 19u);
        EXPECT_EQ(
            std::stoi(signer.notAfter.substr(0, 4)) - std::stoi(signer.notBefore.substr(0, 4)), 10);
    }
}

// A rotated key: the current signer is the new key, the lineage runs from the old
// one (which signed v1 and v2) to it, and each link is checked.
inline void RotationLineage() {
    const signing::TSignatureReport r = Check("rotated-v3");
    ASSERT_TRUE(r.verified) << r.detail;
    ASSERT_EQ(r.lineage.size(), 2u);
    EXPECT_EQ(r.lineage[0].commonName, "Pomelux rsa2048");
    EXPECT_EQ(r.lineage[1].sha256, r.signers[0].sha256);
    const signing::TSignatureReport old = Check("rsa2048-all");
    EXPECT_EQ(r.lineage[0].sha256, old.signers[0].sha256);
    EXPECT_TRUE(old.lineage.empty());
}

// The table of cases (scripts/signing-table.py): one package per scheme, key, digest
// and verdict, at the minimum Android versions where apksigner's answer changes. The
// script kept only rows whose verdict apksigner gave (`--min-sdk-version N`); where
// the phone's crypto and apksigner's Java differ, the row says which we follow.
inline void Table() {
    static const std::pair<const char*, TSignatureFailure> kinds[] = {
        {"None", TSignatureFailure::None},
        {"Unsigned", TSignatureFailure::Unsigned},
        {"Modified", TSignatureFailure::Modified},
        {"BadSignature", TSignatureFailure::BadSignature},
        {"BadCertificate", TSignatureFailure::BadCertificate},
        {"Unsupported", TSignatureFailure::Unsupported},
        {"Malformed", TSignatureFailure::Malformed},
        {"SchemeTooOld", TSignatureFailure::SchemeTooOld},
        {"SandboxNeedsV2", TSignatureFailure::SandboxNeedsV2},
        {"TooManySigners", TSignatureFailure::TooManySigners},
        {"Unchecked", TSignatureFailure::Unchecked},
    };
    std::istringstream in(testfiles::ReadWhole(Fixture("cases.tsv", "table")));
    size_t rows = 0, differ = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        ASSERT_EQ(f.size(), 6u) << line;
        SCOPED_TRACE(f[0] + " (" + f[5] + ")");
        ++rows;
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](const auto& k) { return f[3] == k.first; });
        ASSERT_NE(kind, std::end(kinds)) << f[3];
        const TVerdict apksigner = ReadVerdict(f[0], "table");
        ASSERT_EQ(apksigner.verifies, f[4] == "verifies");
        differ += f[2] != f[4];
        auto zip = std::make_shared<const apk::TZipReader>(
            apk::OpenFileForReading(Fixture(f[0] + ".apk", "table")));
        signing::TPackageSdk sdk = signing::ReadPackageSdk(*zip);
        ASSERT_EQ(sdk.minSdk, std::stoi(f[1]));
        const signing::TSignatureReport ours = signing::VerifyApkSignatures(zip, sdk);
        EXPECT_EQ(ours.verified, f[2] == "verifies") << ours.detail;
        EXPECT_EQ(ours.failure, kind->second) << ours.detail;
        if (!ours.verified || !apksigner.verifies)
            continue;
        EXPECT_EQ(ours.v1, apksigner.v1);
        EXPECT_EQ(ours.v2, apksigner.v2);
        EXPECT_EQ(ours.v3, apksigner.v3);
        std::vector<std::string> digests;
        for (const signing::TCertificate& cert : ours.signers)
            digests.push_back(cert.sha256);
        std::vector<std::string> want = apksigner.sha256;
        std::sort(digests.begin(), digests.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(digests, want);
    }
    // Every scheme and key kind is there, and the deliberate differences stay three:
    // the RSA exponent the phone's BoringSSL refuses, and the eleventh signer in v1
    // and in v2, which the phone refuses and Debian's apksigner does not count.
    EXPECT_GE(rows, 40u);
    EXPECT_EQ(differ, 3u);
}

} // namespace signaturecases
