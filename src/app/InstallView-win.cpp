// The window as the install flow's view: what the flow shows and asks goes onto
// the controls here, and the device interface is made with the window's tool
// runner and message pump. The flow itself is InstallFlow.cpp.
#include "app/MainForm.h"
#include "app/SignatureView.h"
#include "app/Wireless.h"

#include "base/win/Win.h"
#include "install/AdbTool.h"
#include "runner/PumpingWait.h"
#include "runner/ToolRunner.h"
#include "ui/Application.h"
#include "ui/ListChoice.h"

#include <algorithm>

namespace app {

namespace {

std::string RunAdbOnWorker(const std::string& commandLine, const base::TCancelToken& cancel);

std::function<void(THostBridgeOptions&)>& HostBridgeSetup() {
    static std::function<void(THostBridgeOptions&)> setup;
    return setup;
}

} // namespace

void TfrmMain::SetHostBridgeSetup(std::function<void(THostBridgeOptions&)> setup) {
    HostBridgeSetup() = std::move(setup);
}

// adb.exe's answers: standard output and standard error together, as the
// phone's reasons come on either, every byte (a NUL must not hide a "Success"
// after it). The device list has its time limit; an installation has none (a
// large package takes minutes): the user may end it by closing the window.
install::TAdbOutput TfrmMain::RunAdb(const std::string& commandLine, bool deviceList) {
    runner::TToolOptions options = ToolOptions(true, deviceList ? FLimits.devicesMs : 0);
    options.rawOutput = true;
    std::string output;
    const runner::TToolEnd end = runner::RunToolText(commandLine, output, options);
    return {end == runner::TToolEnd::Finished ? output : std::string(),
            end == runner::TToolEnd::TimedOut};
}

// Each pass over the messages may end the program or ask for a close: the
// wait looks after each pass and stops early.
bool TfrmMain::WaitPumping(int ms) {
    runner::TPumpingWait wait([] { ui::Application().ProcessMessages(); });
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        wait.Wait(
            {}, static_cast<unsigned long>(std::min<ULONGLONG>(end - now, runner::kMessagePassMs)));
        wait.Pump();
        if (ui::Application().Terminated() || FToolRuns.CancelRequested())
            return false;
    }
    return true;
}

// The flow's way to the phones and its waits, all with the window's message
// pump. The phones of "安装全部" are served from worker threads while the
// window's messages flow here; their news is shown between two passes over the
// messages.
TInstallMeans TfrmMain::InstallMeans() {
    TInstallMeans means;
    means.makeBridge = [this](const base::TCancelToken& cancel,
                              install::IDeviceBridge::TProgress progress) {
        return MakeDeviceBridge(cancel, std::move(progress));
    };
    means.wait = [this](int ms) { return WaitPumping(ms); };
    means.runBeside = [](const std::function<void(const TInstallMeans::TNotify& notify)>& work,
                         const std::function<void()>& deliver, const std::function<void()>& abort) {
        runner::TWorkerWait wait([] { ui::Application().ProcessMessages(); });
        wait.Run([&] { work([&wait] { wait.Notify(); }); }, deliver, abort);
    };
    return means;
}

namespace {

// adb.exe for one phone of a run, on that phone's worker: no window messages
// there, ended when the run is.
std::string RunAdbOnWorker(const std::string& commandLine, const base::TCancelToken& cancel) {
    runner::TToolOptions options;
    options.captureStdErr = true;
    options.rawOutput = true;
    options.cancel = cancel;
    std::string output;
    return runner::RunToolText(commandLine, output, options) == runner::TToolEnd::Finished
               ? output
               : std::string();
}

} // namespace

// Made at each press: adb.exe run by the window's tool runner, or the built-in host
// with the same message pump, the flow's progress and cancel token, and the
// phone's trust prompt shown.
THostBridgeOptions TfrmMain::HostOptions() {
    THostBridgeOptions options;
    if (HostBridgeSetup())
        HostBridgeSetup()(options);
    return options;
}

std::unique_ptr<install::IDeviceBridge>
TfrmMain::MakeDeviceBridge(const base::TCancelToken& cancel,
                           install::IDeviceBridge::TProgress progress) {
    THostBridgeOptions options = HostOptions();
    options.processMessages = [] { ui::Application().ProcessMessages(); };
    options.onProgress = std::move(progress);
    options.cancel = cancel;
    options.onAuthPrompt = [this] {
        ShowStatusText(kAuthPromptText, TStatusColor::WindowText, TDriverHint::Hidden);
        FTaskbar.Pause(); // the phone's user is asked; the bar waits in yellow
    };
    // The phones connected in the "无线连接" window, and those paired before when
    // they are on the network, reached with TLS.
    if (!FWireless)
        FWireless = std::make_shared<TWirelessLink>(options.keyFolder, options.userAtHost);
    if (FConfig) {
        std::vector<std::string> guids;
        for (const wireless::TPairedPhone& phone : wireless::LoadPairedPhones(*FConfig))
            guids.push_back(phone.guid);
        FWireless->SetRemembered(std::move(guids));
    }
    options.networkPhones = [link = FWireless] { return link->Phones(); };
    options.upgradeToTls = [link = FWireless](adb::TTransportPtr clear) {
        return link->UpgradeToTls(std::move(clear));
    };
    return app::MakeDeviceBridge(
        win::ExeFolder(),
        [this](const std::string& command, bool deviceList) { return RunAdb(command, deviceList); },
        RunAdbOnWorker, std::move(options));
}

void TfrmMain::btnInstallClick() {
    if (FToolRuns.Installing())
        return; // an earlier press is still checking or installing
    if (FShown.package.apkFile.empty()) {
        SetStatus(TStatusKind::NoFile);
        return;
    }
    if (!FShown.splitRefusal.empty()) {
        ShowStatusText(FShown.splitRefusal, TStatusColor::Red, TDriverHint::Kept);
        return;
    }
    // The press is kept, not lost: it goes on as soon as the verdict is in (the
    // check's own wait is below this handler, so it cannot be waited for here).
    if (FSignatureChecking) {
        ShowStatusText(CheckingSignatureText, TStatusColor::WindowText, TDriverHint::Kept);
        FInstallAfterCheck = true;
        return;
    }
    // The phone would refuse the package for its signature: nothing is sent.
    if (!FShown.signatureRefusal.empty()) {
        ShowStatusText("无法安装：" + FShown.signatureRefusal, TStatusColor::Red,
                       TDriverHint::Kept);
        return;
    }
    RunInstall([this] { FInstall.Install(CurrentPackage()); });
    // Items handed over during the installation are read now.
    ReadListItems();
}

std::optional<std::size_t> TfrmMain::ChoosePhone(const std::vector<std::string>& labels,
                                                 std::size_t selected) {
    ui::TListChoice choice;
    choice.title = "选择手机";
    choice.items = labels;
    choice.selected = selected;
    choice.okText = "安装";
    choice.cancelText = "取消";
    return ui::ChooseFromList(Handle(), choice);
}

bool TfrmMain::Confirm(const std::string& question) {
    auto& app = ui::Application();
    return app.ShowMessageBox(Handle(), question, app.Title(),
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

bool TfrmMain::CloseAfterInstall() {
    return ckbIsClose->Checked();
}

void TfrmMain::ShowDetails(std::string text) {
    FDetailsText = std::move(text);
    lblDetails->SetVisible(true);
}

void TfrmMain::ShowRemedyLink(std::string_view text) {
    lblRemedy->SetText(std::string(text));
    lblRemedy->SetVisible(true);
}

void TfrmMain::HideOutcomeLinks() {
    FDetailsText.clear();
    lblDetails->SetVisible(false);
    lblRemedy->SetVisible(false);
}

// Buttons greyed and the hourglass while the phone is busy with the package.
void TfrmMain::SetInstalling(bool installing) {
    btnInstall->SetEnabled(!installing);
    btnOpenApk->SetEnabled(!installing);
    ui::Application().SetCursor(installing ? ui::TCursor::HourGlass : ui::TCursor::Default);
}

void TfrmMain::lblDetailsClick() {
    if (FDetailsText.empty())
        return;
    ui::Application().ShowMessageBox(Handle(), FDetailsText, "详情", MB_OK | MB_ICONINFORMATION);
}

void TfrmMain::lblRemedyClick() {
    RunInstall([this] {
        // In the list, the remedy of the item shown.
        if (FShownItem >= 0 && FInstall.HasRemedy(static_cast<std::size_t>(FShownItem)))
            FInstall.ApplyRemedy(static_cast<std::size_t>(FShownItem));
        else
            FInstall.ApplyRemedy();
    });
}

// The taskbar button follows a press from start to end: moving while the phone
// is looked for, the share sent, yellow while the phone's user is asked, and at
// the end what the status line says (green: done, red: failed), with a flash
// when the window is behind others. A press inside a running one (the window's
// messages flow during an installation) leaves the button to the outer one.
void TfrmMain::RunInstall(const std::function<void()>& press) {
    if (FTaskbar.Running()) {
        press();
        return;
    }
    FTaskbar.Start(Handle());
    press();
    if (!IsWindow(Handle()) || FToolRuns.CancelRequested()) {
        FTaskbar.Clear();
        return;
    }
    if (FStatusColor == TStatusColor::Green)
        FTaskbar.Succeed();
    else if (FStatusColor == TStatusColor::Red)
        FTaskbar.Fail();
    else
        FTaskbar.Clear(); // nothing was installed nor failed (the picker cancelled)
}

} // namespace app
