#pragma once
// What the window shows of a package's signature: the "签名" line (who signed it
// and a short fingerprint, or why the phone would refuse it), the whole certificate
// for the details, and what the install button says when it refuses. Also the
// package as the install plan compares it with the phone's copy.
#include "bundle/SplitPackage.h"
#include "install/PhonePackage.h"
#include "signing/ApkSignature.h"

#include <optional>
#include <string>

namespace app {

struct TSignatureView {
    std::string line;       // the "签名" field
    bool refused = false;   // shown in red; "安装" refuses with `reason`
    bool undecided = false; // no verdict here: shown in dark yellow, "安装" still sends
    std::string reason;     // why the phone would refuse the package, plain Chinese
    std::string details;    // every signer's certificate, for the tooltip or 详情
};

// Shown on the status line while a large package's signatures are checked.
inline constexpr const char* CheckingSignatureText = "正在校验签名…";

TSignatureView DescribeSignature(const signing::TSignatureReport& report);

// A split package's other parts checked beside its verified base, as the phone
// checks a set before it installs any of it: each part's own signatures (under the
// base's minimum and target SDK, `sdk`, which a part follows), and exactly the
// base's signers. The first part that fails, refused with its name and reason;
// nullopt when every part is signed as the base is.
std::optional<TSignatureView> CheckSplitParts(const bundle::TSplitPackage& package,
                                              const signing::TSignatureReport& base,
                                              signing::TPackageSdk sdk,
                                              const base::TCancelToken* cancel = nullptr);

// "3A:5F:12:9C…": the start of a SHA-256 fingerprint, enough to tell signers apart at a glance.
std::string ShortFingerprint(const std::string& sha256Hex);

// The package's side of the install plan: its version and its signers as the
// phone's dumpsys names them (Java hash codes of the certificates), with the
// rotation lineage, so a rotated key counts as the same signer.
install::TNewPackage NewPackageOf(const signing::TSignatureReport& report, int64_t versionCode,
                                  std::string versionName);

// The question asked before anything is sent, for a plan the phone would refuse
// as it stands (another signer, a downgrade); empty when there is nothing to ask.
// Yes uninstalls the phone's copy first, which deletes the app's data there.
std::string ConfirmQuestion(const install::TInstallPlan& plan, const install::TPhonePackage& phone,
                            const install::TNewPackage& package);

} // namespace app
