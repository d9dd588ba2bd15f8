// The "签名" line: the package's signatures checked off the window's thread after
// its fields are shown, and what the install button and the install plan take
// from them. TfrmMain's, in a file of its own beside the window's.
#include "app/MainForm.h"
#include "app/SignatureView.h"

#include "apk/Badging.h"
#include "apk/FileSource.h"
#include "apk/ZipReader.h"
#include "base/ScopeExit.h"
#include "runner/PumpingWait.h"
#include "signing/ApkSignature.h"
#include "ui/Application.h"

#include <windows.h>

#include <atomic>
#include <utility>

namespace app {

namespace {
// From this size on the check may take a moment the user sees: the status line
// says what is going on.
constexpr uint64_t kLargePackage = 32ull << 20;
} // namespace

bool TfrmMain::CheckSignature(const std::string& path, const base::TStringList& badging,
                              uint64_t load) {
    FShown.signature = "正在校验…";
    ShowShownPackage(false);
    std::optional<int64_t> versionCode;
    std::string versionName;
    for (const std::string& line : badging)
        if (apk::ClassifyBadgingLine(line) == apk::TBadgingLine::Package) {
            const apk::TPackageLine package = apk::ParsePackageLine(line);
            versionCode = package.versionCode;
            versionName = package.versionName.value_or("");
        }
    // A split package is checked by its base APK (taken out to a temporary file
    // for aapt.exe, alive while the package loads): the base names the signer the
    // phone compares with its copy. Its other parts are checked after it, read in
    // the package, since the phone refuses a set whose parts differ.
    const std::shared_ptr<const bundle::TSplitPackage> split = FShown.package.split;
    std::optional<TSignatureView> partRefusal;
    signing::TSignatureReport report;
    std::string failure;
    bool large = false;
    std::shared_ptr<const apk::TZipReader> zip;
    try {
        auto file = apk::OpenFileForReading(path);
        large = file->Size() >= kLargePackage;
        zip = std::make_shared<const apk::TZipReader>(std::move(file));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A large package's check is said on the status line while it runs, and the
    // package's own line comes back after it.
    const bool sayChecking = large && zip;
    const TStatusLine statusBefore = FShown.status;
    if (sayChecking) {
        FShown.status = {CheckingSignatureText, TStatusColor::WindowText, TDriverHint::Kept};
        ShowShownPackage();
    }
    if (zip) {
        // Off the window's thread: a drop, a click or "关闭" is answered meanwhile,
        // and a close, another package or a package handed over by a second start
        // calls the check off at once (within a megabyte of hashing).
        const base::TCancelToken cancel;
        const base::TCancelToken::THook onClose =
            FToolRuns.CancelToken().OnCancel([cancel] { cancel.Cancel(); });
        runner::TWorkerWait wait([this, load, &cancel] {
            ui::Application().ProcessMessages();
            if (!FToolRuns.IsCurrentLoad(load))
                cancel.Cancel();
        });
        FSignatureChecking = true;
        const auto checked = base::ScopeExit([this] { FSignatureChecking = false; });
        wait.Run(
            [&] {
                const signing::TPackageSdk sdk = signing::ReadPackageSdk(*zip);
                report = signing::VerifyApkSignatures(zip, sdk, &cancel);
                if (split && report.verified && !report.signers.empty())
                    partRefusal = CheckSplitParts(*split, report, sdk, &cancel);
            },
            [] {}, [&cancel] { cancel.Cancel(); });
    } else {
        report.failure = signing::TSignatureFailure::Malformed;
        report.detail = failure;
    }
    // Closing, or a package dropped meanwhile: this result is about nothing shown.
    if (FToolRuns.CancelRequested() || !FToolRuns.IsCurrentLoad(load)) {
        FInstallAfterCheck = false;
        return false;
    }
    if (sayChecking)
        FShown.status = statusBefore;
    std::optional<install::TNewPackage> signedAs;
    if (report.verified && !report.signers.empty() && versionCode)
        signedAs = NewPackageOf(report, *versionCode, versionName);
    ReadSignature(FShown, partRefusal ? *partRefusal : DescribeSignature(report),
                  std::move(signedAs));
    ShowShownPackage(sayChecking);
    // A press made while the check ran is pressed again now, as a click of its own
    // once this handler has returned to the window's loop.
    if (std::exchange(FInstallAfterCheck, false))
        PostMessageW(Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                     reinterpret_cast<LPARAM>(btnInstall->Handle()));
    return true;
}

} // namespace app
