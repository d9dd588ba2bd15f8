#include "app/SignatureView.h"

#include <algorithm>

namespace app {
namespace {

using signing::TSignatureFailure;

const char* Reason(TSignatureFailure failure) {
    switch (failure) {
    case TSignatureFailure::None:
        return "";
    case TSignatureFailure::Unsigned:
        return "安装包没有签名，手机会拒绝安装";
    case TSignatureFailure::Modified:
        return "安装包在签名后被改动过，手机会拒绝安装";
    case TSignatureFailure::MemberNotSigned:
        return "安装包里有签名后才加入的文件，手机会拒绝安装";
    case TSignatureFailure::BadSignature:
        return "签名校验不通过，安装包可能被篡改，手机会拒绝安装";
    case TSignatureFailure::BadCertificate:
        return "签名证书已损坏，手机会拒绝安装";
    case TSignatureFailure::Unsupported:
        return "签名方式不被它支持的旧版安卓接受，手机会拒绝安装";
    case TSignatureFailure::Malformed:
        return "签名数据已损坏，手机会拒绝安装";
    case TSignatureFailure::Stripped:
        return "安装包的签名被去掉了一部分，手机会拒绝安装";
    case TSignatureFailure::SignersDiffer:
        return "安装包里几种签名的签名者不一致，手机会拒绝安装";
    case TSignatureFailure::SchemeTooOld:
        return "只有旧式签名，安卓 11 及以上的手机会拒绝安装";
    case TSignatureFailure::SandboxNeedsV2:
        return "只有旧式签名，而应用要求的安全沙盒需要新式签名，安卓 8.0 及以上的手机会拒绝安装";
    case TSignatureFailure::TooManySigners:
        return "安装包的签名者超过 10 个，手机会拒绝安装";
    case TSignatureFailure::Unchecked:
        return "";
    }
    return "签名无法校验，手机会拒绝安装";
}

std::string Colons(const std::string& hex, size_t bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < bytes; i += 2) {
        if (!out.empty())
            out += ':';
        for (char c : hex.substr(i, 2))
            out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

std::string SignerName(const signing::TCertificate& c) {
    if (!c.commonName.empty() && !c.organization.empty() && c.organization != c.commonName)
        return c.commonName + "（" + c.organization + "）";
    if (!c.commonName.empty())
        return c.commonName;
    if (!c.organization.empty())
        return c.organization;
    return "未署名的证书";
}

std::string Certificate(const signing::TCertificate& c) {
    return "主题：" + c.subject + "\n签发者：" + c.issuer + "\nSHA-256：" + Colons(c.sha256, 32) +
           "\nSHA-1：" + Colons(c.sha1, 20) + "\n密钥：" + c.keyType + " " +
           std::to_string(c.keyBits) + " 位\n有效期：" + c.notBefore + " 至 " + c.notAfter +
           "（UTC）\n";
}

} // namespace

std::string ShortFingerprint(const std::string& sha256Hex) {
    return Colons(sha256Hex, 4) + "…";
}

TSignatureView DescribeSignature(const signing::TSignatureReport& report) {
    TSignatureView view;
    // No verdict (a key or digest this program cannot check): nothing is refused,
    // the line says so in its own colour, and the phone decides.
    if (report.failure == TSignatureFailure::Unchecked) {
        view.undecided = true;
        view.line = "这台电脑无法校验这种签名，将由手机校验";
        view.details = view.line + "\n" + report.detail;
        return view;
    }
    if (!report.verified || report.signers.empty()) {
        view.refused = true;
        view.reason = Reason(report.verified ? TSignatureFailure::Unsigned : report.failure);
        view.line = view.reason;
        view.details = view.reason + "\n" + report.detail;
        return view;
    }
    const signing::TCertificate& first = report.signers.front();
    view.line = SignerName(first) + "  " + ShortFingerprint(first.sha256);
    if (report.signers.size() > 1)
        view.line += "（共 " + std::to_string(report.signers.size()) + " 个签名者）";
    std::string schemes;
    for (const auto& [on, name] :
         {std::pair{report.v1, "v1"}, {report.v2, "v2"}, {report.v3, "v3"}, {report.v31, "v3.1"}})
        if (on)
            schemes += (schemes.empty() ? "" : "、") + std::string(name);
    view.details = "签名已验证（" + schemes + "）\n";
    for (const signing::TCertificate& c : report.signers)
        view.details += "\n" + Certificate(c);
    if (report.lineage.size() > 1) {
        view.details += "\n签名密钥已更换过，此前的签名者（手机视为同一签名者）：\n";
        for (size_t i = 0; i + 1 < report.lineage.size(); ++i)
            view.details +=
                SignerName(report.lineage[i]) + "  " + Colons(report.lineage[i].sha256, 32) + "\n";
    }
    return view;
}

std::optional<TSignatureView> CheckSplitParts(const bundle::TSplitPackage& package,
                                              const signing::TSignatureReport& base,
                                              signing::TPackageSdk sdk,
                                              const base::TCancelToken* cancel) {
    // Signers told apart by their certificates' SHA-256, in any order.
    const auto signers = [](const signing::TSignatureReport& report) {
        std::vector<std::string> fingerprints;
        for (const signing::TCertificate& c : report.signers)
            fingerprints.push_back(c.sha256);
        std::sort(fingerprints.begin(), fingerprints.end());
        return fingerprints;
    };
    const auto refused = [](const std::string& part, const std::string& reason,
                            const std::string& detail) {
        TSignatureView view;
        view.refused = true;
        view.reason = "分包 " + part + reason;
        view.line = view.reason;
        view.details = view.reason + (detail.empty() ? "" : "\n" + detail);
        return view;
    };
    const std::vector<std::string> baseSigners = signers(base);
    for (const bundle::TSplitPart& part : package.Parts()) {
        if (&part == &package.Base())
            continue;
        signing::TSignatureReport report;
        try {
            report = signing::VerifyApkSignatures(package.OpenPartArchive(part), sdk, cancel);
        } catch (const std::exception& e) {
            return refused(part.displayName, " 已损坏，手机会拒绝安装", e.what());
        }
        // A key this computer cannot check is left to the phone, as for the base.
        if (report.failure == TSignatureFailure::Unchecked)
            continue;
        if (!report.verified || report.signers.empty()) {
            const TSignatureView own = DescribeSignature(report);
            return refused(part.displayName, "：" + own.reason, report.detail);
        }
        if (signers(report) != baseSigners)
            return refused(part.displayName, " 的签名者与基础 APK 不同，手机会拒绝安装",
                           "基础 APK：" + DescribeSignature(base).line + "\n" + part.displayName +
                               "：" + DescribeSignature(report).line);
    }
    return std::nullopt;
}

install::TNewPackage NewPackageOf(const signing::TSignatureReport& report, int64_t versionCode,
                                  std::string versionName) {
    install::TNewPackage package;
    package.versionCode = versionCode;
    package.versionName = std::move(versionName);
    for (const signing::TCertificate& c : report.signers)
        package.signers.push_back(static_cast<uint32_t>(signing::JavaArraysHashCode(c.der)));
    for (const signing::TCertificate& c : report.lineage)
        package.lineage.push_back(static_cast<uint32_t>(signing::JavaArraysHashCode(c.der)));
    return package;
}

std::string ConfirmQuestion(const install::TInstallPlan& plan, const install::TPhonePackage& phone,
                            const install::TNewPackage& package) {
    const std::string dataLoss = "卸载会删除该应用在手机上的数据。";
    if (plan.otherSigner)
        return "手机上已装的这个应用由别人签名，手机不会接受用这个安装包覆盖它。\n\n"
               "要先卸载手机上的应用再安装吗？" +
               dataLoss;
    if (plan.kind == install::TInstallKind::Downgrade) {
        const std::string from =
            phone.versionName.empty() ? std::to_string(phone.versionCode) : phone.versionName;
        const std::string to =
            package.versionName.empty() ? std::to_string(package.versionCode) : package.versionName;
        return "手机上的 " + from + " 比这个安装包（" + to + "）新，手机不会接受直接降级。\n\n" +
               "要先卸载手机上的新版再安装这个旧版吗？" + dataLoss;
    }
    return "";
}

} // namespace app
