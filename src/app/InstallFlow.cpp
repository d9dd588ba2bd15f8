#include "app/InstallFlow.h"

#include "app/MinSdk.h"
#include "app/PhoneConfig.h"
#include "app/SignatureView.h"
#include "base/PackageName.h"
#include "base/ScopeExit.h"
#include "install/DeviceList.h"
#include "install/PhoneSdk.h"
#include "install/Remedy.h"

namespace app {
TPhoneCopyDecision DecideAgainstPhoneCopy(std::string_view dumpsys, std::string_view packageName,
                                          const install::TNewPackage& package) {
    install::TPhonePackage phone = install::ParseDumpsysPackage(dumpsys, packageName);
    if (package.signers.empty()) {
        // Nothing to compare the phone's signers with: judged by version alone.
        phone.signers.clear();
        phone.pastSigners.clear();
    }
    const install::TInstallPlan plan = install::PlanInstall(phone, package);
    return {plan.status, ConfirmQuestion(plan, phone, package)};
}

TInstallFlow::TInstallFlow(IInstallView& view, TToolRunState& toolRuns)
    : FView(view), FToolRuns(toolRuns) {}

TInstallFlow::~TInstallFlow() = default;

void TInstallFlow::Forget() {
    FLastAttempt.reset();
}

void TInstallFlow::Cancel() {
    if (FBridge)
        FBridge->Cancel();
}

void TInstallFlow::ShowProgress(std::uint64_t sent, std::uint64_t total) {
    if (total == 0)
        return;
    const std::uint64_t percent = sent * 100 / total;
    FView.ShowStatusText((FProgressText.empty()
                              ? std::string(StatusOf(TStatusKind::Installing).text)
                              : FProgressText) +
                             " " + std::to_string(percent) + "%",
                         TStatusColor::WindowText, TDriverHint::Hidden);
}

void TInstallFlow::Install(TInstallPackage package) {
    if (FToolRuns.Installing())
        return; // an earlier press is still checking or installing
    const TToolRunState::TOperation operation(FToolRuns);
    TToolRunState::TInstall install(FToolRuns);
    TAttempt attempt;
    attempt.package = std::move(package);
    FView.HideOutcomeLinks();
    FLastAttempt.reset();
    FBridge = FView.MakeDeviceBridge();

    const std::optional<std::string> serial = ChoosePhone();
    // A close during the check has ended it: nothing is installed.
    if (!serial || FToolRuns.CancelRequested())
        return;
    attempt.serial = *serial;
    // A phone too old for the package is told so before anything is sent; a
    // phone that gives no plain number is not held back.
    attempt.phoneApi = install::ReadPhoneApi(*FBridge, attempt.serial);
    if (attempt.package.minSdk && attempt.phoneApi) {
        if (const auto refusal = MinSdkRefusal(*attempt.package.minSdk, *attempt.phoneApi)) {
            FView.ShowStatusText(*refusal, TStatusColor::Red, TDriverHint::Hidden);
            return;
        }
    }
    if (attempt.package.split) {
        // The parts this phone needs; a phone that none fits is told so, and
        // nothing is sent.
        try {
            attempt.parts = attempt.package.split->ChooseParts(
                ReadDeviceConfig(*FBridge, attempt.serial, attempt.phoneApi));
        } catch (const base::TDataError& e) {
            if (!FToolRuns.CancelRequested())
                FView.ShowStatusText(e.what(), TStatusColor::Red, TDriverHint::Hidden);
            return;
        }
        if (FToolRuns.CancelRequested())
            return;
    }
    // What the phone already has, said before anything is sent; a package the
    // phone would refuse over its copy is sent only when the user agrees to
    // uninstall that copy first.
    bool uninstallFirst = false;
    const std::string& name = attempt.package.packageName;
    if (attempt.package.signedAs && base::IsValidPackageName(name)) {
        const std::string dumpsys = FBridge->Shell(attempt.serial, "dumpsys package " + name);
        if (FToolRuns.CancelRequested())
            return;
        const TPhoneCopyDecision decision =
            DecideAgainstPhoneCopy(dumpsys, name, *attempt.package.signedAs);
        FView.ShowStatusText(decision.status, TStatusColor::WindowText, TDriverHint::Hidden);
        if (!decision.question.empty()) {
            if (!FView.Confirm(decision.question)) {
                FView.ShowStatusText(decision.status + "。已取消，没有向手机发送任何内容",
                                     TStatusColor::WindowText, TDriverHint::Hidden);
                return;
            }
            if (FToolRuns.CancelRequested())
                return;
            uninstallFirst = true;
        }
    }
    install.Transferring();
    const std::string answer = uninstallFirst ? Installing([&] {
        return install::ApplyRemedy(
            *FBridge, attempt.serial, name, install::TRemedy::UninstallThenInstall, attempt.options,
            [&](const adb::TInstallOptions& options) { return Send(attempt, options); });
    })
                                              : Send(attempt, attempt.options);
    if (FToolRuns.CancelRequested())
        return; // ended by the user's close; the window goes
    ShowOutcome(std::move(attempt), answer);
}

// The phone to install on: its serial ("" for the only phone attached), or
// nothing when there is none to use (the status line says why) or the user
// cancelled the picker.
std::optional<std::string> TInstallFlow::ChoosePhone() {
    FView.ShowStatus(TStatusKind::Checking);
    const std::optional<install::TDeviceJudgement> judgement =
        install::LookForPhones(*FBridge, [this](int ms) { return FView.WaitPumping(ms); });
    if (!judgement || FToolRuns.CancelRequested())
        return std::nullopt; // the program is ending
    // adb.exe that did not list the phones in time: said so, not "no phone".
    if (FView.AdbNotAnswering() && judgement->situation == install::TPhoneSituation::NoPhone) {
        ShowPhoneStatus(install::TPhoneSituation::AdbNotAnswering);
        return std::nullopt;
    }
    switch (judgement->situation) {
    case install::TPhoneSituation::OneReady:
        return judgement->serial;
    case install::TPhoneSituation::SeveralReady: {
        ShowPhoneStatus(judgement->situation);
        std::vector<std::string> labels;
        for (const install::TDevice& device : judgement->ready)
            labels.push_back(install::DeviceLabel(device));
        const std::optional<std::size_t> chosen =
            FView.ChoosePhone(labels, install::PickerDefault(judgement->ready, FLastSerial));
        if (!chosen || *chosen >= judgement->ready.size()) {
            FView.ShowStatus(TStatusKind::Ready);
            return std::nullopt;
        }
        FLastSerial = judgement->ready[*chosen].serial;
        return FLastSerial;
    }
    default:
        ShowPhoneStatus(judgement->situation);
        return std::nullopt;
    }
}

void TInstallFlow::ShowPhoneStatus(install::TPhoneSituation situation) {
    const install::TPhoneStatus& status = install::PhoneStatus(situation);
    TStatusColor color = TStatusColor::WindowText;
    if (status.color == install::TStatusColor::Red)
        color = TStatusColor::Red;
    else if (status.color == install::TStatusColor::Green)
        color = TStatusColor::Green;
    FView.ShowStatusText(status.text, color,
                         status.driverLink ? TDriverHint::Shown : TDriverHint::Hidden);
    if (!status.details.empty())
        FView.ShowDetails(std::string(status.details));
}

// Runs work with the window set for an installation: the status, buttons greyed,
// the hourglass; a step inside another (the install inside a remedy) leaves the
// window as it is.
std::string TInstallFlow::Installing(const std::function<std::string()>& work) {
    if (FInstalling)
        return work();
    FInstalling = true;
    FView.ShowStatus(TStatusKind::Installing);
    FView.SetInstalling(true);
    const auto cleanUp = base::ScopeExit([this] {
        FInstalling = false;
        FProgressText.clear();
        FView.SetInstalling(false);
    });
    return work();
}

// The package onto the phone, with the window set for an installation: one APK
// as it lies, a split package's chosen parts as one session, each streamed from
// the archive when it is its turn.
std::string TInstallFlow::Send(const TAttempt& attempt, const adb::TInstallOptions& options) {
    return Installing([&] { return SendNow(attempt, options); });
}

std::string TInstallFlow::SendNow(const TAttempt& attempt, const adb::TInstallOptions& options) {
    const std::shared_ptr<const bundle::TSplitPackage> package = attempt.package.split;
    if (!package)
        return FBridge->Install(attempt.serial, attempt.package.apkFile, options);
    std::vector<adb::TStreamedFile> parts;
    for (const bundle::TSplitPart* part : attempt.parts)
        parts.push_back(
            {part->sessionName, part->size, [package, part] { return package->OpenPart(*part); }});
    return FBridge->InstallParts(attempt.serial, parts, options);
}

// An .xapk's OBB data files, copied to the app's folder on the phone once the app
// is installed; empty when all arrived, else what went wrong.
std::string TInstallFlow::PushObbs(const TAttempt& attempt) {
    return Installing([&] { return PushObbsNow(attempt); });
}

std::string TInstallFlow::PushObbsNow(const TAttempt& attempt) {
    FProgressText = "正在把数据包（OBB）复制到手机…";
    FView.ShowStatusText(FProgressText, TStatusColor::WindowText, TDriverHint::Hidden);
    const std::shared_ptr<const bundle::TSplitPackage> package = attempt.package.split;
    std::vector<adb::TStreamedFile> files;
    for (const bundle::TObbFile& obb : package->Obbs())
        files.push_back(
            {obb.devicePath, obb.size, [package, &obb] { return package->OpenObb(obb); }});
    return FBridge->Push(attempt.serial, files);
}

void TInstallFlow::ShowOutcome(TAttempt attempt, const std::string& answer) {
    const install::TInstallOutcome outcome =
        install::JudgeInstallAnswer(answer, attempt.phoneApi, AndroidVersionName);
    const TStatus& verdict = StatusOf(VerdictStatus(outcome.verdict));
    const auto& split = attempt.package.split;
    if (outcome.verdict == install::TInstallVerdict::Success && split && !split->Obbs().empty()) {
        // The app is there whatever becomes of its data: a failed copy is said
        // apart from the install, and the window stays open for the user to read it.
        const std::string failure = PushObbs(attempt);
        if (FToolRuns.CancelRequested())
            return;
        if (!failure.empty()) {
            FView.ShowStatusText(
                "应用已安装，但数据包（OBB）没能复制到手机，应用可能需要自行下载数据",
                TStatusColor::Red, TDriverHint::Hidden);
            FView.ShowDetails("数据包应放在手机的 /sdcard/Android/obb/" + split->PackageName() +
                              " 文件夹中。\r\n\r\n" + failure);
            return;
        }
    }
    FView.ShowStatusText(outcome.statusText, verdict.color, verdict.driverHint);
    if (outcome.verdict == install::TInstallVerdict::Success) {
        if (FView.CloseAfterInstall())
            FView.StartCountdown();
        return;
    }
    FView.ShowDetails(outcome.detailsText);
    if (outcome.remedy != install::TRemedy::None) {
        attempt.remedy = outcome.remedy;
        FLastAttempt = std::move(attempt);
        FView.ShowRemedyLink(install::RemedyLinkText(outcome.remedy));
    }
}

void TInstallFlow::ApplyRemedy() {
    if (FToolRuns.Installing() || !FLastAttempt)
        return;
    const std::string question =
        install::RemedyQuestion(FLastAttempt->remedy, FLastAttempt->package.packageName);
    // The box says what will happen; "No" is the default, as the remedy may
    // delete the app's data or override a protection of the phone.
    if (!question.empty() && !FView.Confirm(question))
        return;
    if (FToolRuns.Installing() || !FLastAttempt)
        return; // a press during the box
    const TToolRunState::TOperation operation(FToolRuns);
    const TToolRunState::TInstall install(FToolRuns);
    TAttempt attempt = *std::move(FLastAttempt);
    FLastAttempt.reset();
    FView.HideOutcomeLinks();
    // The whole remedy (an uninstall first, too) runs in the installing window.
    const std::string answer = Installing([&] {
        return install::ApplyRemedy(
            *FBridge, attempt.serial, attempt.package.packageName, attempt.remedy, attempt.options,
            [&](const adb::TInstallOptions& options) { return Send(attempt, options); });
    });
    attempt.remedy = install::TRemedy::None;
    ShowOutcome(std::move(attempt), answer);
}

} // namespace app
