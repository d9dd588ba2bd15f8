/*
 * Checks the signature view on fixture packages: each fixture is opened as a zip and verified
 * under the SDK it declares. The report then becomes the 签名 line, a refusal, an install plan with
 * its question, or a split-part verdict. A broken part is made in memory by flipping one byte
 * inside its signing block.
 */
#include "TestFiles.h"
#include "app/SignatureView.h"

#include <gtest/gtest.h>

#include <cstring>

namespace app {
namespace {

signing::TSignatureReport Check(const std::string& name) {
    // A bare name such as "rsa2048-all" is looked for under signing/apk/, while a name with a
    // slash such as "signing/table/v1-sandbox2" is taken from the fixtures root; ".apk" is added
    // to both.
    const std::string path = name.find('/') == std::string::npos ? "signing/apk/" + name : name;
    auto zip = std::make_shared<const apk::TZipReader>(
        apk::OpenFileForReading(std::string(POMELUX_FIXTURES) + "/" + path + ".apk"));
    return signing::VerifyApkSignatures(zip, signing::ReadPackageSdk(*zip));
}

TEST(SignatureView, NamesTheSignerWithAShortFingerprint) {
    const signing::TSignatureReport report = Check("rsa2048-all");
    const TSignatureView view = DescribeSignature(report);
    EXPECT_FALSE(view.refused);
    EXPECT_EQ(view.line,
              "Pomelux rsa2048（Pomelux Test）  " + ShortFingerprint(report.signers[0].sha256));
    // Only the first eight hex digits are kept, upper-cased in pairs joined by colons, and an
    // ellipsis marks what was cut: "3a5f129cdeadbeef" becomes "3A:5F:12:9C…".
    EXPECT_EQ(ShortFingerprint("3a5f129cdeadbeef"), "3A:5F:12:9C…");
    EXPECT_NE(view.details.find("签名已验证（v1、v2、v3）"), std::string::npos) << view.details;
    EXPECT_NE(view.details.find("密钥：RSA 2048 位"), std::string::npos) << view.details;
    EXPECT_NE(view.details.find("主题：CN=Pomelux rsa2048, O=Pomelux Test, C=CN"),
              std::string::npos);
}

TEST(SignatureView, RefusesWithThePhonesReason) {
    const struct {
        const char* fixture;
        const char* reason;
    } cases[] = {
        {"unsigned", "安装包没有签名，手机会拒绝安装"},
        {"rsa2048-all-member-byte", "安装包在签名后被改动过，手机会拒绝安装"},
        {"rsa2048-v1-member-added", "安装包里有签名后才加入的文件，手机会拒绝安装"},
        {"rsa2048-all-block-byte", "签名校验不通过，安装包可能被篡改，手机会拒绝安装"},
        {"rsa2048-v1-target30", "只有旧式签名，安卓 11 及以上的手机会拒绝安装"},
        {"signing/table/v1-sandbox2",
         "只有旧式签名，而应用要求的安全沙盒需要新式签名，安卓 8.0 及以上的手机会拒绝安装"},
        {"signing/table/v2-11-signers", "安装包的签名者超过 10 个，手机会拒绝安装"},
        {"signing/table/v1-rsa-big-exponent", "签名证书已损坏，手机会拒绝安装"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const TSignatureView view = DescribeSignature(Check(c.fixture));
        EXPECT_TRUE(view.refused);
        EXPECT_EQ(view.reason, c.reason);
        // A refusal puts its reason on the 签名 line itself, so both are the same text.
        EXPECT_EQ(view.line, c.reason);
    }
}

// The phone knows the old key's hash code; a package signed with the rotated key
// and its lineage is the same signer, one signed by a stranger is not.
TEST(SignatureView, InstallPlanFromThePackagesSigners) {
    const signing::TSignatureReport old = Check("rsa2048-all");
    const signing::TSignatureReport rotated = Check("rotated-v3");
    const signing::TSignatureReport stranger = Check("ec256-all");
    install::TPhonePackage phone;
    phone.installed = true;
    phone.versionCode = 1;
    phone.versionName = "1.0";
    // The phone holds the old certificate's Java array hash code as an unsigned 32-bit number;
    // NewPackageOf must yield the same numbers for the signers to match.
    phone.signers = {static_cast<uint32_t>(signing::JavaArraysHashCode(old.signers[0].der))};

    // Version 2 over the phone's 1 is an upgrade, and the rotated key's lineage reaches the old
    // key, so nothing is asked.
    const install::TNewPackage same = NewPackageOf(rotated, 2, "2.0");
    const install::TInstallPlan upgrade = install::PlanInstall(phone, same);
    EXPECT_EQ(upgrade.kind, install::TInstallKind::Upgrade);
    EXPECT_FALSE(upgrade.otherSigner);
    EXPECT_EQ(ConfirmQuestion(upgrade, phone, same), "");

    const install::TNewPackage foreign = NewPackageOf(stranger, 2, "2.0");
    const install::TInstallPlan refused = install::PlanInstall(phone, foreign);
    EXPECT_TRUE(refused.otherSigner);
    EXPECT_NE(ConfirmQuestion(refused, phone, foreign).find("由别人签名"), std::string::npos);

    // This is the old key itself, but at version 0 against the phone's 1: a downgrade whose
    // question quotes both version names.
    const install::TNewPackage older = NewPackageOf(old, 0, "0.9");
    const install::TInstallPlan downgrade = install::PlanInstall(phone, older);
    EXPECT_EQ(downgrade.kind, install::TInstallKind::Downgrade);
    EXPECT_EQ(ConfirmQuestion(downgrade, phone, older),
              "手机上的 1.0 比这个安装包（0.9）新，手机不会接受直接降级。\n\n"
              "要先卸载手机上的新版再安装这个旧版吗？卸载会删除该应用在手机上的数据。");
}

// The parts of a split package are checked beside its base: one signer for the
// whole set passes in every container; a part signed by someone else, or whose
// signature broke, is refused by name, as the phone refuses the set.
TEST(SignatureView, SplitPartsMustBeSignedAsTheBaseIs) {
    const std::string dir = std::string(POMELUX_FIXTURES) + "/splits/";
    // The part check on a package whose base is checked as the window checks it.
    const auto checkParts = [](const bundle::TSplitPackage& p) {
        // The base is verified first, and the SDK read from it goes to the part check, which
        // judges every part under the base's SDK.
        const auto zip = p.OpenPartArchive(p.Base());
        const signing::TPackageSdk sdk = signing::ReadPackageSdk(*zip);
        const signing::TSignatureReport base = signing::VerifyApkSignatures(zip, sdk);
        EXPECT_TRUE(base.verified);
        return CheckSplitParts(p, base, sdk);
    };
    const struct {
        const char* file;
        bundle::TContainerKind kind;
    } containers[] = {{"split.xapk", bundle::TContainerKind::Xapk},
                      {"split.apks", bundle::TContainerKind::Apks},
                      {"split.apkm", bundle::TContainerKind::Apkm}};
    for (const auto& container : containers) {
        SCOPED_TRACE(container.file);
        const bundle::TSplitPackage p = bundle::OpenSplitContainer(
            apk::OpenFileForReading(dir + container.file), container.kind);
        EXPECT_EQ(checkParts(p), std::nullopt);
    }

    // The language part signed by another key, and the same part with a byte of its
    // v2 signed data changed.
    std::vector<uint8_t> broken =
        testfiles::ReadWhole<std::vector<uint8_t>>(dir + "apk/config.zh.apk");
    // The literal holds 17 bytes with its NUL; only the 16 magic bytes are searched for.
    const uint8_t magic[] = "APK Sig Block 42";
    const auto at = std::search(broken.begin(), broken.end(), magic, magic + 16);
    ASSERT_NE(at, broken.end());
    uint64_t blockSize = 0;
    std::memcpy(&blockSize, &*(at - 8), 8);
    // The 8 bytes before the magic give the block's size, which counts from just after its leading
    // size field to the end of the magic. So the end of the magic less that size is the first
    // ID-value pair; 12 skips the pair's 8-byte length and 4-byte ID, and one bit is flipped 100
    // bytes into its value.
    const size_t firstPair = static_cast<size_t>(at - broken.begin()) + 16 - blockSize;
    broken[firstPair + 12 + 100] ^= 0x01;
    const struct {
        const char* name;
        std::vector<uint8_t> part;
        const char* reason;
    } cases[] = {
        {"foreign signer",
         testfiles::ReadWhole<std::vector<uint8_t>>(dir + "foreign/config.zh.apk"),
         "分包 config.zh.apk 的签名者与基础 APK 不同，手机会拒绝安装"},
        {"broken signature", broken, "分包 config.zh.apk："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<apk::IRandomAccessFile>> files;
        files.push_back(apk::OpenFileForReading(dir + "apk/base.apk"));
        files.push_back(apk::MakeMemoryFile(c.part));
        const bundle::TSplitPackage p =
            bundle::OpenApkFiles(std::move(files), {"base.apk", "config.zh.apk"});
        const std::optional<TSignatureView> refusal = checkParts(p);
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->refused);
        EXPECT_EQ(refusal->reason.rfind(c.reason, 0), 0u) << refusal->reason;
        EXPECT_EQ(refusal->line, refusal->reason);
    }
}

} // namespace
} // namespace app
