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
// A package the program cannot judge: dark yellow, readable on the window's white.
constexpr ui::TColor kUndecidedColor = 0x000080A0; // RGB(160, 128, 0) as a COLORREF
} // namespace

void TfrmMain::ClearSignature() {
    FSignedAs.reset();
    FSignatureRefusal.clear();
    FInstallAfterCheck = false;
    txtSignature->SetText(std::string(apk::kUnknownText));
    txtSignature->SetFontColor(ui::clWindowText);
    txtSignature->SetHint("");
}

bool TfrmMain::CheckSignature(const std::string& path, const base::TStringList& badging,
                              uint64_t load) {
    txtSignature->SetText("正在校验…");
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
    const std::shared_ptr<const bundle::TSplitPackage> split = FSplit;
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
    const std::string statusBefore = lblHintInfo->Text();
    const ui::TColor colorBefore = lblHintInfo->FontColor();
    if (large && zip)
        ShowStatusText(CheckingSignatureText, TStatusColor::WindowText, TDriverHint::Kept);
    if (zip) {
        // Off the window's thread: a drop, a click or "关闭" is answered meanwhile,
        // and a close, another package or a package handed over by a second start
        // calls the check off at once (within a megabyte of hashing).
        std::atomic<bool> cancel = false;
        runner::TWorkerWait wait([this, load, &cancel] {
            ui::Application().ProcessMessages();
            if (FToolRuns.CancelRequested() || !FToolRuns.IsCurrentLoad(load))
                cancel = true;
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
            [] {}, [&cancel] { cancel = true; });
    } else {
        report.failure = signing::TSignatureFailure::Malformed;
        report.detail = failure;
    }
    // Closing, or a package dropped meanwhile: this result is about nothing shown.
    if (FToolRuns.CancelRequested() || !FToolRuns.IsCurrentLoad(load)) {
        FInstallAfterCheck = false;
        return false;
    }
    if (large && lblHintInfo->Text() == CheckingSignatureText) {
        lblHintInfo->SetText(statusBefore);
        lblHintInfo->SetFontColor(colorBefore);
    }
    const TSignatureView view = partRefusal ? *partRefusal : DescribeSignature(report);
    txtSignature->SetText(view.line);
    txtSignature->SetFontColor(view.refused     ? ui::clRed
                               : view.undecided ? kUndecidedColor
                                                : ui::clWindowText);
    txtSignature->SetHint(view.details);
    // Whatever the phone would refuse (no signature at all included) is refused
    // here, before a byte is sent.
    if (view.refused)
        FSignatureRefusal = view.reason;
    else if (report.verified && !report.signers.empty() && versionCode)
        FSignedAs = NewPackageOf(report, *versionCode, versionName);
    // A press made while the check ran is pressed again now, as a click of its own
    // once this handler has returned to the window's loop.
    if (std::exchange(FInstallAfterCheck, false))
        PostMessageW(Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                     reinterpret_cast<LPARAM>(btnInstall->Handle()));
    return true;
}

} // namespace app
