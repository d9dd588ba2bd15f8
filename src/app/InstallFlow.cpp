#include "app/InstallFlow.h"

#include "app/MinSdk.h"
#include "app/PhoneConfig.h"
#include "app/SignatureView.h"
#include "app/TransferGate.h"
#include "base/PackageName.h"
#include "base/ScopeExit.h"
#include "install/DeviceList.h"
#include "install/PhoneSdk.h"
#include "install/Remedy.h"

#include <mutex>
#include <thread>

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

TOutcomeView Refused(std::string text) {
    TOutcomeView outcome = Said(text, TStatusColor::Red);
    outcome.reason = std::move(text);
    return outcome;
}

// A split package's archive finds its members through an index it builds on
// first use: the workers of a run open their parts one at a time (the bytes are
// then read at their own offsets, side by side).
std::mutex& ArchiveLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

// One "安装全部" while its workers serve the phones: the packages and phones, the
// gate of transfers at once, and the workers' news for the window.
struct TInstallFlow::TRun {
    std::vector<TInstallPackage> packages;
    TPhones phones;
    TTransferGate gate{kTransfersAtOnce};
    base::TCancelToken cancel;

    struct TNews {
        std::size_t item = 0, phone = 0;
        bool finished = false; // else started
        bool interrupted = false;
        TOutcomeView outcome;
        TAttempt attempt;
    };
    std::mutex mutex; // over what follows
    std::vector<TNews> news;
    std::map<std::pair<std::size_t, std::size_t>, std::pair<std::uint64_t, std::uint64_t>> bytes;

    void Post(TNews item) {
        std::lock_guard lock(mutex);
        news.push_back(std::move(item));
    }
    void Cancel() {
        cancel.Cancel();
        gate.Close();
    }
};

TInstallFlow::TInstallFlow(IInstallView& view, TToolRunState& toolRuns, TInstallMeans means)
    : FView(view), FToolRuns(toolRuns), FMeans(std::move(means)) {}

TInstallFlow::~TInstallFlow() = default;

void TInstallFlow::Forget() {
    FLastAttempt.reset();
}

bool TInstallFlow::HasRemedy(std::size_t item) const {
    const auto it = FItemAttempts.lower_bound({item, 0});
    return it != FItemAttempts.end() && it->first.first == item;
}

void TInstallFlow::Cancel() {
    if (FRun)
        FRun->Cancel();
    FCancel.Cancel();
}

base::TCancelToken::THook TInstallFlow::StartPress() {
    FCancel = base::TCancelToken();
    FBridge = FMeans.makeBridge(
        FCancel, [this](std::uint64_t sent, std::uint64_t total) { ShowProgress(sent, total); });
    return FToolRuns.CancelToken().OnCancel([this] { Cancel(); });
}

// What the phone has when a step that changes it was ended on its way.
TOutcomeView TInstallFlow::Interrupted(TStage stage) {
    std::string text;
    switch (stage) {
    case TStage::Checking:
    case TStage::Sending:
        text = "已取消，未安装";
        break;
    case TStage::Uninstalling:
        text = "已取消：旧版可能已卸载，新版未安装";
        break;
    case TStage::Reinstalling:
        text = "已取消：旧版已卸载，新版未安装";
        break;
    case TStage::CopyingObb:
        text = "已取消：应用已安装，数据包（OBB）没有复制完";
        break;
    }
    TOutcomeView outcome = Said(text, TStatusColor::Red);
    outcome.reason = text;
    outcome.installed = false;
    return outcome;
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
    FView.ShowRunProgress(static_cast<int>(percent));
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
    const base::TCancelToken::THook onClose = StartPress();

    const std::optional<TPhones> phones = ChoosePhones(false);
    // A close during the check has ended it: nothing is installed.
    if (!phones || Cancelled())
        return;
    attempt.serial = phones->serials.front();
    bool uninstallFirst = false;
    if (std::optional<TOutcomeView> stop = Prepare(attempt, uninstallFirst)) {
        if (Cancelled())
            return;
        Present(*stop);
        Record(attempt, *stop);
        return;
    }
    if (Cancelled())
        return;
    install.Transferring();
    const TOutcomeView outcome = SendAndJudge(attempt, uninstallFirst);
    Present(outcome);
    if (Cancelled())
        return; // ended by the user's close, said what the phone has; the window goes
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
    const base::TCancelToken::THook onClose = StartPress();
    std::optional<TPhones> phones = ChoosePhones(true);
    if (!phones || Cancelled())
        return;
    install.Transferring();
    std::vector<std::string> names;
    for (std::size_t item = 0; item < packages.size(); ++item) {
        packages[item].item = item;
        names.push_back(packages[item].displayName);
    }
    const std::size_t phoneCount = phones->serials.size();
    FQueue.emplace(packages.size(), phoneCount > 1 ? phones->names : std::vector<std::string>{""});
    for (std::size_t item = 0; item < packages.size(); ++item)
        FView.ShowItemState(item, FQueue->StateText(item));
    TRun run;
    run.packages = std::move(packages);
    run.phones = std::move(*phones);
    FProgressText = phoneCount > 1 ? "正在向 " + std::to_string(phoneCount) + " 台手机安装 " +
                                         std::to_string(run.packages.size()) + " 个应用…"
                                   : "正在安装 " + std::to_string(run.packages.size()) + " 个应用…";
    {
        // The whole run in the installing window: buttons greyed, the hourglass.
        FInstalling = true;
        FRun = &run;
        FView.SetInstalling(true);
        FView.ShowStatusText(FProgressText, TStatusColor::WindowText, TDriverHint::Hidden);
        const auto cleanUp = base::ScopeExit([this] {
            FRun = nullptr;
            FInstalling = false;
            FProgressText.clear();
            FView.SetInstalling(false);
        });
        // Every phone on a worker of its own; the window's thread takes their
        // news between two passes over its messages.
        FMeans.runBeside(
            [&](const TInstallMeans::TNotify& notify) {
                std::vector<std::jthread> workers;
                for (std::size_t phone = 0; phone < phoneCount; ++phone)
                    workers.emplace_back([&, phone] { ServePhone(run, phone, notify); });
            },
            [&] { DeliverNews(run); }, [&] { Cancel(); });
    }
    if (Cancelled()) {
        // Ended by the user's close: what was on its way says what the phone has,
        // nothing more was started.
        FQueue->Cancel();
        for (std::size_t item = 0; item < FQueue->Items(); ++item)
            FView.ShowItemState(item, FQueue->StateText(item));
        FView.ShowStatusText(FQueue->Summary(names), TStatusColor::Red, TDriverHint::Hidden);
        return;
    }
    const bool all = FQueue->AllInstalled();
    FView.ShowStatusText(FQueue->Summary(names), all ? TStatusColor::Green : TStatusColor::Red,
                         TDriverHint::Hidden);
    if (all && FView.CloseAfterInstall())
        FView.StartCountdown();
}

// One phone's part of a run, on its own worker: each item in the list's order,
// checked, sent when the gate lets it (its place given back once the last byte
// is out, so the phone's own checking does not hold it), judged, its OBB data
// copied. Nothing here touches the window: the news goes to it.
void TInstallFlow::ServePhone(TRun& run, std::size_t phone, const TInstallMeans::TNotify& notify) {
    std::size_t current = 0;
    bool counting = false;                  // the bytes reported are the package's
    TTransferGate::TPlace* place = nullptr; // held while the bytes go
    const auto cancelled = [&run] { return run.cancel.Cancelled(); };
    std::unique_ptr<install::IDeviceBridge> bridge;
    try {
        bridge = FBridge->MakeWorkerBridge([&](std::uint64_t sent, std::uint64_t total) {
            if (counting) {
                std::lock_guard lock(run.mutex);
                run.bytes[{current, phone}] = {sent, total};
            }
            notify();
            if (place && total > 0 && sent >= total)
                place->Leave();
        });
    } catch (const std::exception& e) {
        for (std::size_t item = 0; item < run.packages.size(); ++item) {
            run.Post({item, phone, false, false, {}, {}});
            run.Post({item, phone, true, false, Refused(e.what()), {}});
        }
        notify();
        return;
    }
    std::optional<int> phoneApi;
    bool phoneAsked = false;
    for (std::size_t item = 0; item < run.packages.size() && !cancelled(); ++item) {
        current = item;
        run.Post({item, phone, false, false, {}, {}});
        notify();
        TAttempt attempt;
        attempt.package = run.packages[item];
        attempt.serial = run.phones.serials[phone];
        attempt.phone = phone;
        attempt.inRun = true;
        TStage stage = TStage::Checking;
        TOutcomeView outcome;
        try {
            if (!attempt.package.refusal.empty()) {
                outcome = Refused(attempt.package.refusal);
                outcome.text = "无法安装：" + attempt.package.refusal;
            } else {
                if (phoneAsked)
                    attempt.phoneApi = phoneApi;
                TPhoneCopyDecision decision;
                std::optional<TOutcomeView> stop =
                    CheckBeforeSending(*bridge, attempt, false, phoneAsked ? &phoneApi : nullptr,
                                       run.cancel, decision);
                phoneAsked = true;
                phoneApi = attempt.phoneApi;
                if (stop) {
                    outcome = *stop;
                } else if (!cancelled()) {
                    install::TBridgeAnswer answer;
                    {
                        TTransferGate::TPlace here(run.gate);
                        if (here.Held()) {
                            place = &here;
                            stage = TStage::Sending;
                            counting = true;
                            const auto done = base::ScopeExit([&] {
                                place = nullptr;
                                counting = false;
                            });
                            answer = SendOn(*bridge, attempt, attempt.options);
                        }
                    }
                    if (!cancelled())
                        outcome = Judge(attempt, answer, [&]() -> std::optional<std::string> {
                            TTransferGate::TPlace here(run.gate);
                            if (!here.Held())
                                return std::nullopt;
                            place = &here;
                            stage = TStage::CopyingObb;
                            const auto done = base::ScopeExit([&] { place = nullptr; });
                            std::string failure =
                                PushFailure(bridge->Push(attempt.serial, ObbFiles(attempt)));
                            if (cancelled())
                                return std::nullopt;
                            return failure;
                        });
                }
            }
        } catch (const std::exception& e) {
            // Whatever failed on the way is this item's failure on this phone.
            outcome = Refused(e.what());
        }
        if (cancelled()) {
            run.Post({item, phone, true, true, Interrupted(stage), attempt});
            notify();
            return;
        }
        run.Post({item, phone, true, false, std::move(outcome), std::move(attempt)});
        notify();
    }
}

// The workers' news on the window: each cell started or finished, the bytes sent,
// the run's percentage; what a remedy would need, kept.
void TInstallFlow::DeliverNews(TRun& run) {
    std::vector<TRun::TNews> news;
    std::map<std::pair<std::size_t, std::size_t>, std::pair<std::uint64_t, std::uint64_t>> bytes;
    {
        std::lock_guard lock(run.mutex);
        std::swap(news, run.news);
        std::swap(bytes, run.bytes);
    }
    std::vector<bool> changed(FQueue->Items());
    for (TRun::TNews& n : news) {
        changed[n.item] = true;
        if (!n.finished) {
            FQueue->Start(n.item, n.phone);
        } else if (n.interrupted) {
            FQueue->Interrupt(n.item, n.phone, n.outcome.reason);
            FView.KeepItemOutcome(n.item,
                                  FQueue->Phones() > 1 ? RunItemOutcome(n.item) : n.outcome);
        } else {
            FQueue->Finish(n.item, n.phone, n.outcome.installed, n.outcome.reason);
            n.attempt.package.item = n.item;
            Record(n.attempt, n.outcome);
        }
    }
    for (const auto& [cell, sent] : bytes) {
        FQueue->Progress(cell.first, cell.second, sent.first, sent.second);
        changed[cell.first] = true;
    }
    for (std::size_t item = 0; item < changed.size(); ++item)
        if (changed[item])
            FView.ShowItemState(item, FQueue->StateText(item));
    if (!run.cancel.Cancelled() && !FProgressText.empty()) {
        const int percent = FQueue->OverallPercent();
        FView.ShowStatusText(FProgressText + " " + std::to_string(percent) + "%",
                             TStatusColor::WindowText, TDriverHint::Hidden);
        FView.ShowRunProgress(percent);
    }
}

// What the window keeps of an attempt: the item's outcome (shown when the item is
// chosen) and, when a remedy is offered, the attempt it repeats.
void TInstallFlow::Record(const TAttempt& attempt, const TOutcomeView& outcome) {
    const bool remedy = attempt.remedy != install::TRemedy::None && !outcome.remedyLink.empty();
    if (attempt.package.item) {
        const std::size_t item = *attempt.package.item;
        if (remedy)
            FItemAttempts[{item, attempt.phone}] = attempt;
        else
            FItemAttempts.erase({item, attempt.phone});
        if (attempt.inRun && FQueue && FQueue->Phones() > 1) {
            FView.KeepItemOutcome(item, RunItemOutcome(item));
        } else {
            FView.KeepItemOutcome(item, outcome);
            if (!attempt.inRun)
                FView.ShowItemState(item, outcome.installed ? "已安装" : "失败：" + outcome.reason);
        }
    }
    if (remedy)
        FLastAttempt = attempt;
}

TOutcomeView TInstallFlow::RunItemOutcome(std::size_t item) const {
    bool all = true, failed = false;
    for (std::size_t phone = 0; phone < FQueue->Phones(); ++phone) {
        const TCellState state = FQueue->State(item, phone);
        all = all && state == TCellState::Installed;
        failed = failed || state == TCellState::Failed || state == TCellState::Cancelled;
    }
    TOutcomeView outcome = Said(FQueue->StateText(item), all      ? TStatusColor::Green
                                                         : failed ? TStatusColor::Red
                                                                  : TStatusColor::WindowText);
    outcome.installed = all;
    outcome.details = FQueue->Detail(item);
    const auto it = FItemAttempts.lower_bound({item, 0});
    if (it != FItemAttempts.end() && it->first.first == item)
        outcome.remedyLink = std::string(install::RemedyLinkText(it->second.remedy));
    return outcome;
}

void TInstallFlow::Present(const TOutcomeView& outcome) {
    FView.ShowStatusText(outcome.text, outcome.color, outcome.hint);
    if (!outcome.details.empty())
        FView.ShowDetails(outcome.details);
    if (!outcome.remedyLink.empty())
        FView.ShowRemedyLink(outcome.remedyLink);
}

std::optional<TOutcomeView> TInstallFlow::CheckBeforeSending(install::IDeviceBridge& bridge,
                                                             TAttempt& attempt, bool ask,
                                                             const std::optional<int>* knownApi,
                                                             const base::TCancelToken& cancel,
                                                             TPhoneCopyDecision& decision) {
    // A phone too old for the package is told so before anything is sent; a
    // phone that gives no plain number is not held back.
    attempt.phoneApi = knownApi ? *knownApi : install::ReadPhoneApi(bridge, attempt.serial);
    if (attempt.package.minSdk && attempt.phoneApi)
        if (const auto refusal = MinSdkRefusal(*attempt.package.minSdk, *attempt.phoneApi))
            return Refused(*refusal);
    if (attempt.package.split) {
        // The parts this phone needs; a phone that none fits is told so, and
        // nothing is sent.
        try {
            attempt.parts = attempt.package.split->ChooseParts(
                ReadDeviceConfig(bridge, attempt.serial, attempt.phoneApi));
        } catch (const base::TDataError& e) {
            return Refused(e.what());
        }
        if (cancel.Cancelled())
            return std::nullopt;
    }
    // What the phone already has, said before anything is sent; a package the
    // phone would refuse over its copy is sent only when the user agrees to
    // uninstall that copy first.
    const std::string& name = attempt.package.packageName;
    if (!attempt.package.signedAs || !base::IsValidPackageName(name))
        return std::nullopt;
    const std::string dumpsys = bridge.Shell(attempt.serial, "dumpsys package " + name);
    if (cancel.Cancelled())
        return std::nullopt;
    decision = DecideAgainstPhoneCopy(dumpsys, name, *attempt.package.signedAs);
    if (ask || decision.question.empty())
        return std::nullopt;
    // One of several: nothing is asked in the middle of a run; the item waits
    // for the user's remedy instead.
    TOutcomeView outcome = Refused(decision.status);
    outcome.text = decision.status + "，未安装";
    outcome.details = decision.question;
    attempt.remedy = install::TRemedy::UninstallThenInstall;
    outcome.remedyLink = std::string(install::RemedyLinkText(attempt.remedy));
    return outcome;
}

std::optional<TOutcomeView> TInstallFlow::Prepare(TAttempt& attempt, bool& uninstallFirst) {
    TPhoneCopyDecision decision;
    if (std::optional<TOutcomeView> stop =
            CheckBeforeSending(*FBridge, attempt, true, nullptr, FToolRuns.CancelToken(), decision))
        return stop;
    if (Cancelled() || decision.status.empty())
        return std::nullopt;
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

install::TBridgeAnswer TInstallFlow::RunRemedy(install::IDeviceBridge& bridge, TAttempt& attempt,
                                               TStage& stage, const install::TInstallWith& send) {
    stage = attempt.remedy == install::TRemedy::UninstallThenInstall ? TStage::Uninstalling
                                                                     : TStage::Sending;
    return install::ApplyRemedy(bridge, attempt.serial, attempt.package.packageName, attempt.remedy,
                                attempt.options, [&](const adb::TInstallOptions& options) {
                                    // The phone's copy is gone once the install begins.
                                    if (stage == TStage::Uninstalling)
                                        stage = TStage::Reinstalling;
                                    return send(options);
                                });
}

TOutcomeView TInstallFlow::SendAndJudge(TAttempt& attempt, bool uninstallFirst) {
    TStage stage = TStage::Sending;
    install::TBridgeAnswer answer;
    if (uninstallFirst) {
        attempt.remedy = install::TRemedy::UninstallThenInstall;
        answer = Installing([&] {
            return RunRemedy(*FBridge, attempt, stage, [&](const adb::TInstallOptions& options) {
                return Send(attempt, options);
            });
        });
    } else {
        answer = Send(attempt, attempt.options);
    }
    if (Cancelled())
        return Interrupted(stage);
    const TOutcomeView outcome = Judge(attempt, answer, [&] { return PushObbs(attempt); });
    return Cancelled() ? Interrupted(TStage::CopyingObb) : outcome;
}

// The phone to install on: its serial ("" for the only phone attached), or
// nothing when there is none to use (the status line says why) or the user
// cancelled the picker.
std::optional<TInstallFlow::TPhones> TInstallFlow::ChoosePhones(bool allowAll) {
    FView.ShowStatus(TStatusKind::Checking);
    const std::optional<install::TDeviceJudgement> judgement =
        install::LookForPhones(*FBridge, FMeans.wait);
    if (!judgement || FToolRuns.CancelRequested())
        return std::nullopt; // the program is ending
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
    const TStatus& status = StatusOf(PhoneStatusKind(situation));
    FView.ShowStatusText(status.text, status.color, status.driverHint);
    if (!status.details.empty())
        FView.ShowDetails(std::string(status.details));
}

// Runs work with the window set for an installation: the status, buttons greyed,
// the hourglass; a step inside another (the install inside a remedy) leaves the
// window as it is.
install::TBridgeAnswer
TInstallFlow::Installing(const std::function<install::TBridgeAnswer()>& work) {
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

// The package onto the phone, with the window set for an installation.
install::TBridgeAnswer TInstallFlow::Send(const TAttempt& attempt,
                                          const adb::TInstallOptions& options) {
    return Installing([&] { return SendOn(*FBridge, attempt, options); });
}

// One APK as it lies, a split package's chosen parts as one session, each
// streamed from the archive when it is its turn.
install::TBridgeAnswer TInstallFlow::SendOn(install::IDeviceBridge& bridge, const TAttempt& attempt,
                                            const adb::TInstallOptions& options) {
    const std::shared_ptr<const bundle::TSplitPackage> package = attempt.package.split;
    if (!package)
        return bridge.Install(attempt.serial, attempt.package.apkFile, options);
    std::vector<adb::TStreamedFile> parts;
    for (const bundle::TSplitPart* part : attempt.parts)
        parts.push_back({part->sessionName, part->size, [package, part] {
                             std::lock_guard lock(ArchiveLock());
                             return package->OpenPart(*part);
                         }});
    return bridge.InstallParts(attempt.serial, parts, options);
}

// An .xapk's OBB data files, each streamed to the app's folder on the phone.
std::vector<adb::TStreamedFile> TInstallFlow::ObbFiles(const TAttempt& attempt) {
    const std::shared_ptr<const bundle::TSplitPackage> package = attempt.package.split;
    std::vector<adb::TStreamedFile> files;
    for (const bundle::TObbFile& obb : package->Obbs())
        files.push_back({obb.devicePath, obb.size, [package, &obb] {
                             std::lock_guard lock(ArchiveLock());
                             return package->OpenObb(obb);
                         }});
    return files;
}

std::string TInstallFlow::PushFailure(const install::TBridgeAnswer& answer) {
    return answer.Answered() && answer.text.empty() ? std::string()
                                                    : install::BridgeFailureText(answer);
}

// The OBB data copied once the app is installed, in the installing window; ""
// when all arrived, else what went wrong; nothing when the window's close ended it.
std::optional<std::string> TInstallFlow::PushObbs(const TAttempt& attempt) {
    const install::TBridgeAnswer answer = Installing([&] {
        FProgressText = "正在把数据包（OBB）复制到手机…";
        FView.ShowStatusText(FProgressText, TStatusColor::WindowText, TDriverHint::Hidden);
        return FBridge->Push(attempt.serial, ObbFiles(attempt));
    });
    if (Cancelled())
        return std::nullopt;
    return PushFailure(answer);
}

TOutcomeView TInstallFlow::Judge(TAttempt& attempt, const install::TBridgeAnswer& answer,
                                 const std::function<std::optional<std::string>()>& pushObbs) {
    const install::TInstallOutcome outcome =
        install::JudgeBridgeAnswer(answer, attempt.phoneApi, AndroidVersionName);
    const TStatus& verdict = StatusOf(VerdictStatus(outcome.verdict));
    const auto& split = attempt.package.split;
    attempt.remedy = install::TRemedy::None;
    if (outcome.verdict == install::TInstallVerdict::Success && split && !split->Obbs().empty()) {
        // The app is there whatever becomes of its data: a failed copy is said
        // apart from the install, and the window stays open for the user to read it.
        const std::optional<std::string> failure = pushObbs();
        if (!failure)
            return Interrupted(TStage::CopyingObb);
        if (!failure->empty()) {
            TOutcomeView view =
                Said("应用已安装，但数据包（OBB）没能复制到手机，应用可能需要自行下载数据",
                     TStatusColor::Red);
            view.details = "数据包应放在手机的 /sdcard/Android/obb/" + split->PackageName() +
                           " 文件夹中。\r\n\r\n" + *failure;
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
    std::vector<TAttempt> attempts;
    if (item) {
        for (auto it = FItemAttempts.lower_bound({*item, 0});
             it != FItemAttempts.end() && it->first.first == *item; ++it)
            attempts.push_back(it->second);
    } else if (FLastAttempt) {
        attempts.push_back(*FLastAttempt);
    }
    if (attempts.empty())
        return;
    const std::string question =
        install::RemedyQuestion(attempts.front().remedy, attempts.front().package.packageName);
    // The box says what will happen; "No" is the default, as the remedy may
    // delete the app's data or override a protection of the phone.
    if (!question.empty() && !FView.Confirm(question))
        return;
    if (FToolRuns.Installing() || (!item && !FLastAttempt))
        return; // a press during the box
    const TToolRunState::TOperation operation(FToolRuns);
    TToolRunState::TInstall install(FToolRuns);
    const base::TCancelToken::THook onClose =
        FToolRuns.CancelToken().OnCancel([this] { Cancel(); });
    // The remedy changes the phone (an uninstall first, maybe): a close asks
    // before it ends it, as during any transfer.
    install.Transferring();
    FLastAttempt.reset();
    FView.HideOutcomeLinks();
    for (TAttempt& attempt : attempts) {
        if (item)
            FItemAttempts.erase({*item, attempt.phone});
        // The whole remedy (an uninstall first, too) runs in the installing window.
        TStage stage = TStage::Sending;
        const install::TBridgeAnswer answer = Installing([&] {
            return RunRemedy(*FBridge, attempt, stage, [&](const adb::TInstallOptions& options) {
                return Send(attempt, options);
            });
        });
        TOutcomeView outcome = Cancelled()
                                   ? Interrupted(stage)
                                   : Judge(attempt, answer, [&] { return PushObbs(attempt); });
        const bool inRun = attempt.inRun && FQueue && attempt.package.item &&
                           *attempt.package.item < FQueue->Items() &&
                           attempt.phone < FQueue->Phones();
        if (inRun) {
            FQueue->Retried(*attempt.package.item, attempt.phone, outcome.installed,
                            outcome.reason);
            FView.ShowItemState(*attempt.package.item, FQueue->StateText(*attempt.package.item));
        }
        if (Cancelled()) {
            // Ended by the user's close: what the phone has now is said; the window goes.
            Present(outcome);
            return;
        }
        if (inRun && FQueue->Phones() > 1) {
            Record(attempt, outcome);
            Present(RunItemOutcome(*attempt.package.item));
        } else {
            Present(outcome);
            Record(attempt, outcome);
        }
        if (outcome.installed && !attempt.package.item && FView.CloseAfterInstall())
            FView.StartCountdown();
    }
}

} // namespace app
