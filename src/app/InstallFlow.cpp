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

namespace {

TOutcomeView Said(std::string text, TStatusColor color, TDriverHint hint = TDriverHint::Hidden) {
    TOutcomeView outcome;
    outcome.text = std::move(text);
    outcome.color = color;
    outcome.hint = hint;
    return outcome;
}

} // namespace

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
    if (FQueue && FSendingItem && FToolRuns.Installing()) {
        FQueue->Progress(*FSendingItem, FSendingPhone, static_cast<int>(percent));
        FView.ShowItemState(*FSendingItem, FQueue->StateText(*FSendingItem));
    }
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

    const std::optional<TPhones> phones = ChoosePhones(false);
    // A close during the check has ended it: nothing is installed.
    if (!phones || FToolRuns.CancelRequested())
        return;
    attempt.serial = phones->serials.front();
    bool uninstallFirst = false;
    if (std::optional<TOutcomeView> stop = Prepare(attempt, true, uninstallFirst)) {
        if (FToolRuns.CancelRequested())
            return;
        Present(*stop);
        Record(attempt, *stop);
        return;
    }
    if (FToolRuns.CancelRequested())
        return;
    install.Transferring();
    const TOutcomeView outcome = SendAndJudge(attempt, uninstallFirst);
    if (FToolRuns.CancelRequested())
        return; // ended by the user's close; the window goes
    Present(outcome);
    Record(attempt, outcome);
    if (outcome.installed && FView.CloseAfterInstall())
        FView.StartCountdown();
}

void TInstallFlow::InstallAll(std::vector<TInstallPackage> packages) {
    if (FToolRuns.Installing() || packages.empty())
        return;
    const TToolRunState::TOperation operation(FToolRuns);
    TToolRunState::TInstall install(FToolRuns);
    FView.HideOutcomeLinks();
    FLastAttempt.reset();
    FItemAttempts.clear();
    FQueue.reset();
    FBridge = FView.MakeDeviceBridge();
    const std::optional<TPhones> phones = ChoosePhones(true);
    if (!phones || FToolRuns.CancelRequested())
        return;
    install.Transferring();
    std::vector<std::string> names;
    for (const TInstallPackage& package : packages)
        names.push_back(package.displayName);
    FQueue.emplace(packages.size(),
                   phones->serials.size() > 1 ? phones->names : std::vector<std::string>{""});
    for (std::size_t item = 0; item < packages.size(); ++item) {
        packages[item].item = item;
        FView.ShowItemState(item, FQueue->StateText(item));
    }
    {
        // The whole run in the installing window: buttons greyed, the hourglass.
        FInstalling = true;
        FView.SetInstalling(true);
        const auto cleanUp = base::ScopeExit([this] {
            FInstalling = false;
            FProgressText.clear();
            FSendingItem.reset();
            FView.SetInstalling(false);
        });
        // One phone after another, each item in the list's order on it.
        for (std::size_t phone = 0; phone < phones->serials.size(); ++phone) {
            std::optional<int> phoneApi;
            bool phoneAsked = false;
            while (const std::optional<std::size_t> next = FQueue->Next(phone)) {
                const std::size_t item = *next;
                FQueue->Start(item, phone);
                FView.ShowItemState(item, FQueue->StateText(item));
                TAttempt attempt;
                attempt.package = packages[item];
                attempt.serial = phones->serials[phone];
                attempt.phone = phone;
                attempt.inRun = true;
                FSendingItem = item;
                FSendingPhone = phone;
                FProgressText = "正在安装 " + attempt.package.displayName + "（" +
                                std::to_string(item + 1) + "/" + std::to_string(packages.size()) +
                                "）…";
                FView.ShowStatusText(FProgressText, TStatusColor::WindowText, TDriverHint::Hidden);
                TOutcomeView outcome;
                if (!attempt.package.refusal.empty()) {
                    outcome = Said("无法安装：" + attempt.package.refusal, TStatusColor::Red);
                    outcome.reason = attempt.package.refusal;
                } else {
                    if (phoneAsked)
                        attempt.phoneApi = phoneApi;
                    bool uninstallFirst = false;
                    std::optional<TOutcomeView> stop =
                        Prepare(attempt, false, uninstallFirst, phoneAsked ? &phoneApi : nullptr);
                    phoneAsked = true;
                    phoneApi = attempt.phoneApi;
                    if (!stop && !FToolRuns.CancelRequested())
                        outcome = SendAndJudge(attempt, uninstallFirst);
                    else if (stop)
                        outcome = *stop;
                }
                if (FToolRuns.CancelRequested()) {
                    // Ended by the user's close: the item on its way is not installed.
                    FQueue->Cancel();
                    return;
                }
                FQueue->Finish(item, phone, outcome.installed, outcome.reason);
                FView.ShowItemState(item, FQueue->StateText(item));
                Record(attempt, outcome);
            }
        }
    }
    if (FToolRuns.CancelRequested())
        return;
    FSendingItem.reset();
    const bool all = FQueue->AllInstalled();
    FView.ShowStatusText(FQueue->Summary(names), all ? TStatusColor::Green : TStatusColor::Red,
                         TDriverHint::Hidden);
    if (all && FView.CloseAfterInstall())
        FView.StartCountdown();
}

// What the window keeps of an attempt: the item's outcome (shown when the item is
// chosen) and, when a remedy is offered, the attempt it repeats.
void TInstallFlow::Record(const TAttempt& attempt, const TOutcomeView& outcome) {
    const bool remedy = attempt.remedy != install::TRemedy::None && !outcome.remedyLink.empty();
    if (attempt.package.item) {
        FView.KeepItemOutcome(*attempt.package.item, outcome);
        if (!attempt.inRun)
            FView.ShowItemState(*attempt.package.item,
                                outcome.installed ? "已安装" : "失败：" + outcome.reason);
        if (remedy)
            FItemAttempts[*attempt.package.item] = attempt;
        else
            FItemAttempts.erase(*attempt.package.item);
    }
    if (remedy)
        FLastAttempt = attempt;
}

void TInstallFlow::Present(const TOutcomeView& outcome) {
    FView.ShowStatusText(outcome.text, outcome.color, outcome.hint);
    if (!outcome.details.empty())
        FView.ShowDetails(outcome.details);
    if (!outcome.remedyLink.empty())
        FView.ShowRemedyLink(outcome.remedyLink);
}

std::optional<TOutcomeView> TInstallFlow::Prepare(TAttempt& attempt, bool ask, bool& uninstallFirst,
                                                  const std::optional<int>* knownApi) {
    const auto refused = [](std::string text) {
        TOutcomeView outcome = Said(text, TStatusColor::Red);
        outcome.reason = std::move(text);
        return outcome;
    };
    // A phone too old for the package is told so before anything is sent; a
    // phone that gives no plain number is not held back.
    attempt.phoneApi = knownApi ? *knownApi : install::ReadPhoneApi(*FBridge, attempt.serial);
    if (attempt.package.minSdk && attempt.phoneApi)
        if (const auto refusal = MinSdkRefusal(*attempt.package.minSdk, *attempt.phoneApi))
            return refused(*refusal);
    if (attempt.package.split) {
        // The parts this phone needs; a phone that none fits is told so, and
        // nothing is sent.
        try {
            attempt.parts = attempt.package.split->ChooseParts(
                ReadDeviceConfig(*FBridge, attempt.serial, attempt.phoneApi));
        } catch (const base::TDataError& e) {
            return refused(e.what());
        }
        if (FToolRuns.CancelRequested())
            return std::nullopt;
    }
    // What the phone already has, said before anything is sent; a package the
    // phone would refuse over its copy is sent only when the user agrees to
    // uninstall that copy first.
    const std::string& name = attempt.package.packageName;
    if (!attempt.package.signedAs || !base::IsValidPackageName(name))
        return std::nullopt;
    const std::string dumpsys = FBridge->Shell(attempt.serial, "dumpsys package " + name);
    if (FToolRuns.CancelRequested())
        return std::nullopt;
    const TPhoneCopyDecision decision =
        DecideAgainstPhoneCopy(dumpsys, name, *attempt.package.signedAs);
    if (!ask) {
        // One of several: nothing is asked in the middle of a run; the item
        // waits for the user's remedy instead.
        if (decision.question.empty())
            return std::nullopt;
        TOutcomeView outcome = refused(decision.status);
        outcome.text = decision.status + "，未安装";
        outcome.details = decision.question;
        attempt.remedy = install::TRemedy::UninstallThenInstall;
        outcome.remedyLink = std::string(install::RemedyLinkText(attempt.remedy));
        return outcome;
    }
    FView.ShowStatusText(decision.status, TStatusColor::WindowText, TDriverHint::Hidden);
    if (decision.question.empty())
        return std::nullopt;
    if (!FView.Confirm(decision.question)) {
        TOutcomeView outcome =
            Said(decision.status + "。已取消，没有向手机发送任何内容", TStatusColor::WindowText);
        outcome.reason = "已取消";
        return outcome;
    }
    uninstallFirst = true;
    return std::nullopt;
}

TOutcomeView TInstallFlow::SendAndJudge(TAttempt& attempt, bool uninstallFirst) {
    const std::string answer = uninstallFirst ? Installing([&] {
        return install::ApplyRemedy(
            *FBridge, attempt.serial, attempt.package.packageName,
            install::TRemedy::UninstallThenInstall, attempt.options,
            [&](const adb::TInstallOptions& options) { return Send(attempt, options); });
    })
                                              : Send(attempt, attempt.options);
    if (FToolRuns.CancelRequested())
        return {};
    return Judge(attempt, answer);
}

// The phone to install on: its serial ("" for the only phone attached), or
// nothing when there is none to use (the status line says why) or the user
// cancelled the picker.
std::optional<TInstallFlow::TPhones> TInstallFlow::ChoosePhones(bool allowAll) {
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
        return TPhones{{judgement->serial}, {""}};
    case install::TPhoneSituation::SeveralReady: {
        ShowPhoneStatus(judgement->situation);
        std::vector<std::string> labels;
        for (const install::TDevice& device : judgement->ready)
            labels.push_back(install::DeviceLabel(device));
        if (allowAll)
            labels.push_back(kAllPhonesText);
        const std::optional<std::size_t> chosen =
            FView.ChoosePhone(labels, install::PickerDefault(judgement->ready, FLastSerial));
        if (!chosen || *chosen >= labels.size()) {
            FView.ShowStatus(TStatusKind::Ready);
            return std::nullopt;
        }
        TPhones phones;
        for (std::size_t i = 0; i < judgement->ready.size(); ++i)
            if (*chosen == i || *chosen == judgement->ready.size()) {
                phones.serials.push_back(judgement->ready[i].serial);
                phones.names.push_back(labels[i]);
            }
        if (phones.serials.size() == 1)
            FLastSerial = phones.serials.front();
        return phones;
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

TOutcomeView TInstallFlow::Judge(TAttempt& attempt, const std::string& answer) {
    const install::TInstallOutcome outcome =
        install::JudgeInstallAnswer(answer, attempt.phoneApi, AndroidVersionName);
    const TStatus& verdict = StatusOf(VerdictStatus(outcome.verdict));
    const auto& split = attempt.package.split;
    attempt.remedy = install::TRemedy::None;
    if (outcome.verdict == install::TInstallVerdict::Success && split && !split->Obbs().empty()) {
        // The app is there whatever becomes of its data: a failed copy is said
        // apart from the install, and the window stays open for the user to read it.
        const std::string failure = PushObbs(attempt);
        if (FToolRuns.CancelRequested())
            return {};
        if (!failure.empty()) {
            TOutcomeView view =
                Said("应用已安装，但数据包（OBB）没能复制到手机，应用可能需要自行下载数据",
                     TStatusColor::Red);
            view.details = "数据包应放在手机的 /sdcard/Android/obb/" + split->PackageName() +
                           " 文件夹中。\r\n\r\n" + failure;
            view.reason = "数据包（OBB）没能复制到手机";
            return view;
        }
    }
    TOutcomeView view = Said(outcome.statusText, verdict.color, verdict.driverHint);
    if (outcome.verdict == install::TInstallVerdict::Success) {
        view.installed = true;
        return view;
    }
    view.details = outcome.detailsText;
    view.reason = outcome.reason.empty() ? outcome.statusText : outcome.reason;
    if (outcome.remedy != install::TRemedy::None) {
        attempt.remedy = outcome.remedy;
        view.remedyLink = std::string(install::RemedyLinkText(outcome.remedy));
    }
    return view;
}

void TInstallFlow::ApplyRemedy(std::optional<std::size_t> item) {
    if (FToolRuns.Installing())
        return;
    std::optional<TAttempt>* kept = &FLastAttempt;
    std::optional<TAttempt> fromItem;
    if (item) {
        const auto it = FItemAttempts.find(*item);
        if (it == FItemAttempts.end())
            return;
        fromItem = it->second;
        kept = &fromItem;
    }
    if (!*kept)
        return;
    const std::string question =
        install::RemedyQuestion((*kept)->remedy, (*kept)->package.packageName);
    // The box says what will happen; "No" is the default, as the remedy may
    // delete the app's data or override a protection of the phone.
    if (!question.empty() && !FView.Confirm(question))
        return;
    if (FToolRuns.Installing() || (!item && !FLastAttempt))
        return; // a press during the box
    const TToolRunState::TOperation operation(FToolRuns);
    const TToolRunState::TInstall install(FToolRuns);
    TAttempt attempt = **kept;
    FLastAttempt.reset();
    if (item)
        FItemAttempts.erase(*item);
    FView.HideOutcomeLinks();
    // The whole remedy (an uninstall first, too) runs in the installing window.
    const std::string answer = Installing([&] {
        return install::ApplyRemedy(
            *FBridge, attempt.serial, attempt.package.packageName, attempt.remedy, attempt.options,
            [&](const adb::TInstallOptions& options) { return Send(attempt, options); });
    });
    if (FToolRuns.CancelRequested())
        return;
    const TOutcomeView outcome = Judge(attempt, answer);
    if (FToolRuns.CancelRequested())
        return;
    Present(outcome);
    if (attempt.inRun && FQueue && attempt.package.item &&
        *attempt.package.item < FQueue->Items() && attempt.phone < FQueue->Phones()) {
        FQueue->Retried(*attempt.package.item, attempt.phone, outcome.installed, outcome.reason);
        FView.ShowItemState(*attempt.package.item, FQueue->StateText(*attempt.package.item));
    }
    Record(attempt, outcome);
    if (outcome.installed && !attempt.package.item && FView.CloseAfterInstall())
        FView.StartCountdown();
}

} // namespace app
