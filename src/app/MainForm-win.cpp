#include "app/MainForm.h"

#include "apk/FileSize.h"
#include "apk/FileSource.h"
#include "apk/IconImage.h"
#include "apk/ZipReader.h"
#include "app/CommandLine.h"
#include "app/ErrorText.h"
#include "app/Status.h"
#include "base/ScopeExit.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "config/FileStore.h"
#include "config/PermissionRtf.h"
#include "install/Install.h"
#include "runner/ToolRunner.h"
#include "shell/Association.h"
#include "shell/RegistryUtils.h"
#include "shell/WebAddresses.h"
#include "shell/WebLinks.h"
#include "ui/Application.h"

#include <objbase.h>
#include <shellapi.h>

#include <stdexcept>
#include <vector>

namespace app {

namespace {

constexpr char kConfigFileName[] = "PermissionInfo.cfg";
constexpr char kConfigSection[] = "ApplicationConfig";
constexpr char kConfigCloseKey[] = "IsCloseAfterInstall";
constexpr UINT_PTR kExitTimerId = 1;

std::string LocaleInfo(LCTYPE type, const char* fallback) {
    wchar_t buffer[16];
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer,
                                  static_cast<int>(std::size(buffer)));
    return n > 1 ? win::Narrow(std::wstring_view(buffer, static_cast<size_t>(n - 1))) : fallback;
}

std::string NewGuidString() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        throw std::runtime_error("CoCreateGuid failed");
    std::array<uint8_t, 16> bytes{};
    static_assert(sizeof(guid) == 16);
    memcpy(bytes.data(), &guid, sizeof(guid));
    return install::FormatGuid(bytes);
}

// Posted once the window is shown: the package named on the command line is
// read from here, so the window is there while aapt.exe works.
constexpr UINT kLoadStartPackage = WM_APP + 1;

constexpr char kCloseDuringInstallText[] = "正在安装，确定要退出吗？";

TfrmMain::TToolLimits& ToolLimitsForNewWindows() {
    static TfrmMain::TToolLimits limits;
    return limits;
}

std::string TempFolder() {
    // Ask for the length first: a temporary folder may be longer than MAX_PATH.
    const DWORD needed = GetTempPathW(0, nullptr);
    std::wstring buffer(needed + 1, L'\0');
    const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    buffer.resize(n < buffer.size() ? n : 0);
    return win::Narrow(buffer);
}

} // namespace

void PrepareApplication() {
    auto& application = ui::Application();
    application.Initialize();
    application.SetTitle(kApplicationTitle);
    application.SetErrorTextRule(ErrorBoxText);
}

// The command line is read once: the creation sequence and the first showing
// both follow what it says.
TfrmMain::TfrmMain(const std::string& commandLine)
    : FToolRuns([this] {
          if (IsWindow(Handle()))
              PostMessageW(Handle(), WM_CLOSE, 0, 0);
      }),
      FApkArgument(ApkArgument(commandLine)), FLimits(ToolLimitsForNewWindows()) {}
TfrmMain::~TfrmMain() = default;

void TfrmMain::SetToolLimits(const TToolLimits& limits) {
    ToolLimitsForNewWindows() = limits;
}

// Tool runs keep the window's messages flowing (see the runner), and end
// their tool when the window is closed under them or the tool takes too long.
runner::TToolOptions TfrmMain::ToolOptions(bool captureStdErr, unsigned timeoutMs) {
    runner::TToolOptions options;
    options.captureStdErr = captureStdErr;
    options.processMessages = [] { ui::Application().ProcessMessages(); };
    options.timeoutMs = timeoutMs;
    options.cancelRequested = [this] { return FToolRuns.CancelRequested(); };
    return options;
}

void TfrmMain::CreateForm() {
    Create(MainFormDef(), MainFormLayout());
}

std::string TfrmMain::ToolFolder() const {
    return win::ExeFolder() + "adb\\";
}

namespace {

// Which layout row each control member of the window is: the members are found
// by name once, after the window is made.
template <typename T> struct TBinding {
    const char* name;
    T* TfrmMain::*member;
};

constexpr TBinding<ui::TControl> kControls[] = {
    {"PanelDefault", &TfrmMain::PanelDefault},
    {"GBoxInfo", &TfrmMain::GBoxInfo},
    {"btnSelApkFile", &TfrmMain::btnSelApkFile},
    {"PanelInstall", &TfrmMain::PanelInstall},
    {"GroupBoxBasic", &TfrmMain::GroupBoxBasic},
    {"Label1", &TfrmMain::Label1},
    {"Label2", &TfrmMain::Label2},
    {"Label3", &TfrmMain::Label3},
    {"Label4", &TfrmMain::Label4},
    {"Label5", &TfrmMain::Label5},
    {"lblAppName", &TfrmMain::lblAppName},
    {"lblAppVersion", &TfrmMain::lblAppVersion},
    {"lblSysRequest", &TfrmMain::lblSysRequest},
    {"lblFileSize", &TfrmMain::lblFileSize},
    {"lblPackageName", &TfrmMain::lblPackageName},
    {"GroupBoxPermission", &TfrmMain::GroupBoxPermission},
    {"PanelStatus", &TfrmMain::PanelStatus},
    {"GroupBox1", &TfrmMain::GroupBox1},
    {"lblHintInfo", &TfrmMain::lblHintInfo},
    {"lblExit", &TfrmMain::lblExit},
    {"lblDownHint", &TfrmMain::lblDownHint},
    {"PanelBtn", &TfrmMain::PanelBtn},
    {"lblGoMarket", &TfrmMain::lblGoMarket},
    {"lblDownDriver", &TfrmMain::lblDownDriver},
    {"lblCheckUpdate", &TfrmMain::lblCheckUpdate},
    {"lblHelp", &TfrmMain::lblHelp},
    {"btnInstall", &TfrmMain::btnInstall},
    {"btnOpenApk", &TfrmMain::btnOpenApk},
    {"btnClose", &TfrmMain::btnClose},
};
constexpr TBinding<ui::TImage> kImages[] = {
    {"Image1", &TfrmMain::Image1},
    {"Image2", &TfrmMain::Image2},
    {"imgShowIcon", &TfrmMain::imgShowIcon},
};
constexpr TBinding<ui::TRichEdit> kRichEdits[] = {
    {"txtPermissionInfo", &TfrmMain::txtPermissionInfo}};
constexpr TBinding<ui::TCheckBox> kCheckBoxes[] = {{"ckbIsClose", &TfrmMain::ckbIsClose}};

template <typename T, size_t N> void Bind(TfrmMain& form, const TBinding<T> (&table)[N]) {
    for (const TBinding<T>& binding : table) {
        T* control = form.FindAs<T>(binding.name);
        if (!control)
            throw std::logic_error(std::string("layout lacks ") + binding.name);
        form.*binding.member = control;
    }
}

} // namespace

void TfrmMain::BindControls() {
    Bind(*this, kControls);
    Bind(*this, kImages);
    Bind(*this, kRichEdits);
    Bind(*this, kCheckBoxes);

    OpenDialogApk = std::make_unique<ui::TOpenDialog>();
    OpenDialogApk->Title = "选择Apk文件";
    OpenDialogApk->FilterName = "Apk文件";
    OpenDialogApk->FilterPattern = "*.apk";
    TimerExit = std::make_unique<ui::TTimer>(*this, kExitTimerId);
    TimerExit->SetInterval(1000);

    btnSelApkFile->OnClick = [this] { btnSelApkFileClick(); };
    btnOpenApk->OnClick = [this] { btnOpenApkClick(); };
    btnInstall->OnClick = [this] { btnInstallClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
    ckbIsClose->OnClick = [this] { ckbIsCloseClick(); };
    lblExit->OnClick = [this] { lblExitClick(); };
    TimerExit->OnTimer = [this] { TimerExitTimer(); };
    OnDropFiles = [this](HDROP drop) { WMDropFiles(drop); };
    lblHelp->OnClick = [this] { lblHelpClick(); };
    lblHelp->OnMouseEnter = [this] { lblHelpMouseEnter(); };
    lblHelp->OnMouseLeave = [this] { lblHelpMouseLeave(); };
    lblGoMarket->OnClick = [this] { lblGoMarketClick(); };
    lblGoMarket->OnMouseEnter = [this] { lblGoMarketMouseEnter(); };
    lblGoMarket->OnMouseLeave = [this] { lblGoMarketMouseLeave(); };
    lblDownDriver->OnClick = [this] { lblDownDriverClick(); };
    lblDownDriver->OnMouseEnter = [this] { lblDownDriverMouseEnter(); };
    lblDownDriver->OnMouseLeave = [this] { lblDownDriverMouseLeave(); };
    lblCheckUpdate->OnClick = [this] { lblCheckUpdateClick(); };
    lblCheckUpdate->OnMouseEnter = [this] { lblCheckUpdateMouseEnter(); };
    lblCheckUpdate->OnMouseLeave = [this] { lblCheckUpdateMouseLeave(); };
    lblDownHint->OnClick = [this] { lblDownHintClick(); };
    lblDownHint->OnMouseEnter = [this] { lblDownHintMouseEnter(); };
    lblDownHint->OnMouseLeave = [this] { lblDownHintMouseLeave(); };
}

// ---- start-up, showing, resizing, closing

void TfrmMain::FormCreate() {
    BindControls();
    FApkFile.clear();
    FPackageName.clear();
    DragAcceptFiles(Handle(), TRUE);
    FPermissions.clear();
    FConfig = std::make_unique<config::TIniFile>(win::ExeFolder() + kConfigFileName);
    FCatalogue = config::TPermissionCatalogue::Load(*config::DefaultFileStore(),
                                                    win::ExeFolder() + kConfigFileName);
    FCatalogueDamageToSay = FCatalogue.Damage() != config::TCatalogueDamage::None;
    // Only the exact value "false" unticks the box; unticking runs its click handler,
    // which stores the value again (and may fail, which ends the sequence here).
    if (FConfig->ReadString(kConfigSection, kConfigCloseKey, "") == "false")
        ckbIsClose->SetChecked(false);

    if (!FApkArgument) {
        PanelDefault->SetVisible(true);
        PanelInstall->SetVisible(false);
        const std::string exe = win::ExePath();
        shell::TRegistryUtils::RegisterFileType(
            std::string(shell::kApkExtension), exe, std::string(shell::kApkProgId),
            shell::IconValue(exe), std::string(shell::kApkTypeDescription));
        if (FCatalogueDamageToSay) {
            FCatalogueDamageToSay = false;
            SetStatus(TStatusKind::CatalogueDamaged);
        }
    } else {
        PanelDefault->SetVisible(false);
        PanelInstall->SetVisible(true);
        FApkFile = *FApkArgument;
        for (ui::TControl* field :
             {lblAppName, lblAppVersion, lblSysRequest, lblFileSize, lblPackageName})
            field->SetText(std::string(apk::kUnknownText));
        SetStatus(TStatusKind::Reading);
        PostMessageW(Handle(), kLoadStartPackage, 0, 0);
    }
}

bool TfrmMain::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (msg != kLoadStartPackage)
        return ui::TForm::HandleMessage(msg, wp, lp, result);
    LoadStartPackage();
    return true;
}

void TfrmMain::LoadStartPackage() {
    // A file dropped or chosen before this message came has taken the window.
    if (!FApkArgument || FApkFile != *FApkArgument || FApkLoaded)
        return;
    LoadApkInfo(FApkFile);
    if (IsWindow(Handle()) && btnInstall->Enabled())
        btnInstall->SetFocus();
}

void TfrmMain::FormShow() {
    if (!FApkArgument) {
        btnOpenApk->SetFocus();
    } else if (btnInstall->Enabled()) {
        btnInstall->SetFocus();
    }
    btnInstall->SetEnabled(FApkLoaded);
}

void TfrmMain::FormResize() {
    int width, height;
    OuterSize(width, height);
    const int wantHeight = Scale(MainFormDef().height), wantWidth = Scale(MainFormDef().width);
    if (height != wantHeight) {
        SetOuterSize(width, wantHeight);
        OuterSize(width, height);
    }
    if (width != wantWidth)
        SetOuterSize(wantWidth, height);
}

bool TfrmMain::CanCloseNow() {
    return AllowClose();
}

// The interrupted operation still uses the configuration and the controls:
// the close waits until it has unwound. A package read or a device check is
// ended at once; an installation only when the user says so.
bool TfrmMain::AllowClose() {
    switch (FToolRuns.RequestClose()) {
    case TToolRunState::TCloseStep::CloseNow:
        return true;
    case TToolRunState::TCloseStep::AfterCancel:
        return false;
    case TToolRunState::TCloseStep::AskFirst:
        break;
    }
    if (FAskingClose)
        return false; // the question is on screen already
    FAskingClose = true;
    const auto asked = base::ScopeExit([this] { FAskingClose = false; });
    auto& app = ui::Application();
    if (app.ShowMessageBox(Handle(), kCloseDuringInstallText, app.Title(),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        FToolRuns.ConfirmClose();
    return false;
}

void TfrmMain::FormClose() {
    FConfig.reset();
    if (TimerExit)
        TimerExit->SetEnabled(false);
    TimerExit.reset();
}

void TfrmMain::btnCloseClick() {
    // Nothing runs: the program ends as it always did. Otherwise the close
    // follows the unwinding of what runs (or does not happen, when the user
    // keeps the installation).
    if (AllowClose())
        ui::Application().Terminate();
}

// ---- choosing a file

void TfrmMain::ChooseWithDialog(bool hideDriverHint) {
    if (!OpenDialogApk->Execute(Handle()))
        return;
    FApkFile = OpenDialogApk->FileName;
    PanelDefault->SetVisible(false);
    PanelInstall->SetVisible(true);
    // The hint goes even when the load fails, so it is hidden however the load ends.
    const auto hideHint = base::ScopeExit([this, hideDriverHint] {
        if (hideDriverHint && lblDownHint)
            lblDownHint->SetVisible(false);
    });
    LoadApkInfo(FApkFile);
}

void TfrmMain::btnSelApkFileClick() {
    ChooseWithDialog(false);
}

void TfrmMain::btnOpenApkClick() {
    ChooseWithDialog(true);
}

void TfrmMain::WMDropFiles(HDROP drop) {
    // The drop handle is released however the load ends.
    const win::TDrop owner(drop);
    txtPermissionInfo->Clear();
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, 0, path.data(), length + 1));
    const std::string file = win::Narrow(path);
    if (IsApkFileName(file)) {
        FApkFile = file;
        PanelDefault->SetVisible(false);
        PanelInstall->SetVisible(true);
        LoadApkInfo(FApkFile);
    } else {
        SetStatus(TStatusKind::OnlyApk);
    }
}

// ---- reading a package

void TfrmMain::SetStatus(TStatusKind kind) {
    const TStatus& status = StatusOf(kind);
    lblHintInfo->SetText(std::string(status.text));
    switch (status.color) {
    case TStatusColor::WindowText:
        lblHintInfo->SetFontColor(ui::clWindowText);
        break;
    case TStatusColor::Red:
        lblHintInfo->SetFontColor(ui::clRed);
        break;
    case TStatusColor::Green:
        lblHintInfo->SetFontColor(ui::clGreen);
        break;
    case TStatusColor::Kept:
        break;
    }
    if (status.driverHint != TDriverHint::Kept)
        lblDownHint->SetVisible(status.driverHint == TDriverHint::Shown);
}

void TfrmMain::ShowFileSize(const std::string& path) {
    const uint64_t size = apk::OpenFileForReading(path)->Size();
    lblFileSize->SetText(apk::FormatFileSize(size, LocaleInfo(LOCALE_STHOUSAND, ","),
                                             LocaleInfo(LOCALE_SDECIMAL, ".")));
}

void TfrmMain::LoadApkInfo(const std::string& path) {
    const TToolRunState::TOperation operation(FToolRuns);
    const uint64_t load = FToolRuns.StartLoad();
    FPermissions.clear();
    for (ui::TControl* field :
         {lblAppName, lblAppVersion, lblSysRequest, lblFileSize, lblPackageName})
        field->SetText(std::string(apk::kUnknownText));
    ShowFileSize(path);
    SetStatus(TStatusKind::Reading);
    const std::string command = "\"" + ToolFolder() + "aapt.exe\" dump badging \"" + path + "\"";
    runner::TToolEnd end = runner::TToolEnd::Finished;
    const base::TStringList lines =
        runner::RunToolLines(command, ToolOptions(false, FLimits.aaptMs), &end);
    // The window is closing: nothing more is shown.
    if (end == runner::TToolEnd::Cancelled)
        return;
    // A file dropped or chosen while the tool ran has been loaded meanwhile: its
    // results stand, and this older output is dropped.
    if (!FToolRuns.IsCurrentLoad(load))
        return;
    // A tool that did not finish in time has read nothing we can trust.
    if (end == runner::TToolEnd::TimedOut || apk::IsRejectedBadging(lines)) {
        SetStatus(TStatusKind::Damaged);
        FApkLoaded = false;
        btnInstall->SetEnabled(false);
        return;
    }
    FApkLoaded = true;
    ShowPackage(path, apk::ParseBadging(lines));
    ShowPermissions();
    if (FCatalogueDamageToSay) {
        FCatalogueDamageToSay = false;
        SetStatus(TStatusKind::CatalogueDamaged);
    } else {
        SetStatus(TStatusKind::Ready);
    }
    btnInstall->SetEnabled(true);
}

void TfrmMain::ShowPackage(const std::string& path, const apk::TBadging& badging) {
    for (const apk::TIconStep& icon : badging.icons) {
        try {
            LoadApkIcon(path, icon.member);
        } catch (...) {
            // The load stops at an icon it cannot read: what the lines before it
            // gave stays on screen, and the failure goes on to the error box.
            ShowFields(icon.fieldsSoFar);
            throw;
        }
    }
    ShowFields(badging.fields);
}

void TfrmMain::ShowFields(const apk::TPackageFields& fields) {
    if (fields.packageName) {
        FPackageName = *fields.packageName;
        lblPackageName->SetText(FPackageName);
    }
    if (fields.versionName)
        lblAppVersion->SetText(*fields.versionName);
    if (fields.sysRequest)
        lblSysRequest->SetText(*fields.sysRequest);
    if (fields.appName)
        lblAppName->SetText(*fields.appName);
    FPermissions = fields.permissions;
}

void TfrmMain::LoadApkIcon(const std::string& archive, const std::string& member) {
    const apk::TZipReader zip(apk::OpenFileForReading(archive));
    // Only a decoded picture replaces the box's; an icon we cannot draw keeps it.
    if (const auto image = apk::LoadIconImage(zip, member))
        imgShowIcon->SetPixels(image->width, image->height, image->rgba);
}

// ---- permissions

void TfrmMain::ShowPermissions() {
    // The whole box in one document: the time grows with the count, not with
    // its square, and each name is shown once.
    txtPermissionInfo->SetRtf(config::BuildPermissionRtf(FPermissions, FCatalogue).rtf);
    // The reader starts at the first permission.
    SendMessageW(txtPermissionInfo->Handle(), WM_VSCROLL, SB_TOP, 0);
}

// ---- installing

void TfrmMain::btnInstallClick() {
    if (FToolRuns.Installing())
        return; // an earlier press is still checking or installing
    if (FApkFile.empty()) {
        SetStatus(TStatusKind::NoFile);
        return;
    }
    const TToolRunState::TOperation operation(FToolRuns);
    TToolRunState::TInstall install(FToolRuns);
    // The file is fixed at the press: a file dropped meanwhile does not change it.
    const std::string apkFile = FApkFile;
    // A close during the check has ended it: nothing is installed.
    if (!PhoneAttached() || FToolRuns.CancelRequested())
        return;
    install.Transferring();
    const install::TInstallVerdict verdict = InstallOnPhone(apkFile);
    if (FToolRuns.CancelRequested())
        return; // ended by the user's close; the window goes
    SetStatus(VerdictStatus(verdict));
    if (verdict == install::TInstallVerdict::Success && ckbIsClose->Checked())
        StartCountdown();
}

bool TfrmMain::PhoneAttached() {
    SetStatus(TStatusKind::Checking);
    std::string output;
    const runner::TToolEnd end = runner::RunToolText(install::DevicesCommand(win::ExeFolder()),
                                                     output, ToolOptions(false, FLimits.devicesMs));
    if (end == runner::TToolEnd::Cancelled)
        return false;
    if (end == runner::TToolEnd::TimedOut) {
        SetStatus(TStatusKind::AdbNoAnswer);
        return false;
    }
    if (install::FindConnectedDevice(base::SplitString(output, "\r\n")))
        return true;
    SetStatus(TStatusKind::NoPhone);
    return false;
}

install::TInstallVerdict TfrmMain::InstallOnPhone(const std::string& apkFile) {
    SetStatus(TStatusKind::Installing);
    btnInstall->SetEnabled(false);
    btnOpenApk->SetEnabled(false);
    ui::Application().SetCursor(ui::TCursor::HourGlass);
    std::string tempCopy;
    const auto cleanUp = base::ScopeExit([this, &tempCopy] {
        ui::Application().SetCursor(ui::TCursor::Default);
        btnInstall->SetEnabled(true);
        btnOpenApk->SetEnabled(true);
        if (!tempCopy.empty()) {
            const std::wstring wide = win::Wide(tempCopy);
            if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
                DeleteFileW(wide.c_str());
        }
    });

    std::string packagePath = apkFile;
    // Old adb versions cannot hand a name outside ASCII to the phone: use a plain copy.
    if (install::NeedsPlainCopy(install::FileNameOf(apkFile))) {
        tempCopy = install::MakeTempApkPath(TempFolder(), NewGuidString());
        CopyFileW(win::Wide(apkFile).c_str(), win::Wide(tempCopy).c_str(), TRUE);
        packagePath = tempCopy;
    }
    std::string output;
    // An installation has no time limit (a large package over USB 1 takes
    // minutes); the user may end it by closing the window. The bytes go to the
    // verdict as adb wrote them: a NUL must not hide a "Success" after it.
    runner::TToolOptions options = ToolOptions(true, 0);
    options.rawOutput = true;
    runner::RunToolText(install::InstallCommand(win::ExeFolder(), packagePath), output, options);
    return install::JudgeInstallOutput(output);
}

void TfrmMain::StartCountdown() {
    // Every countdown shows 5 at its start and 4 at the timer's first tick; the
    // value is set to 4 here and again when a countdown is cancelled, so a later
    // countdown starts the same way. Keep both.
    lblExit->SetText(install::CountdownCaption(5));
    lblExit->SetVisible(true);
    if (TimerExit)
        TimerExit->SetEnabled(true);
    FCountdown = 4;
}

// ---- auto-close

void TfrmMain::ckbIsCloseClick() {
    // A file that is not a catalogue we can read is never written: the
    // write would replace it with what we misread.
    if (FConfig && FCatalogue.Damage() == config::TCatalogueDamage::None)
        FConfig->WriteString(kConfigSection, kConfigCloseKey,
                             ckbIsClose->Checked() ? "true" : "false");
}

void TfrmMain::TimerExitTimer() {
    if (FCountdown <= 0)
        ui::Application().Terminate();
    lblDownHint->SetVisible(false);
    lblExit->SetText(install::CountdownCaption(FCountdown));
    --FCountdown;
}

void TfrmMain::lblExitClick() {
    lblExit->SetVisible(false);
    if (TimerExit)
        TimerExit->SetEnabled(false);
    FCountdown = 4; // the next countdown's first tick shows 4, as StartCountdown says
}

// ---- association and links

void TfrmMain::lblHelpClick() {
    auto& app = ui::Application();
    const int answer =
        app.ShowMessageBox(Handle(), std::string(shell::kRemovalConfirmText),
                           std::string(shell::kRemovalConfirmCaption), MB_YESNO | MB_DEFBUTTON1);
    if (answer != IDYES)
        return;
    std::string reason;
    if (shell::TRegistryUtils::UnregisterFileType(std::string(shell::kApkExtension),
                                                  std::string(shell::kApkProgId))) {
        app.ShowMessageBox(Handle(), shell::RemovalSuccessMessage(), app.Title(), MB_OK);
        app.Terminate();
    } else {
        const std::string why = shell::TRegistryUtils::LastError();
        app.ShowMessageBox(
            Handle(), std::string(shell::kRemovalFailedText) + (why.empty() ? "" : "\r\n" + why),
            app.Title(), MB_OK | MB_ICONWARNING);
    }
}

void TfrmMain::OpenPage(shell::TPage page) {
    shell::OpenWebPage(shell::PageAddress(page));
}

void TfrmMain::lblGoMarketClick() {
    OpenPage(shell::TPage::Market);
}
void TfrmMain::lblDownDriverClick() {
    OpenPage(shell::TPage::Driver);
}
void TfrmMain::lblCheckUpdateClick() {
    OpenPage(shell::TPage::Update);
}
void TfrmMain::lblDownHintClick() {
    OpenPage(shell::TPage::Driver);
}

namespace {
void Hover(ui::TControl* label, ui::TColor color, ui::TCursor cursor) {
    label->SetFontColor(color);
    ui::Application().SetCursor(cursor);
}
} // namespace

void TfrmMain::lblGoMarketMouseEnter() {
    Hover(lblGoMarket, ui::clGreen, ui::TCursor::HandPoint);
}
void TfrmMain::lblGoMarketMouseLeave() {
    Hover(lblGoMarket, ui::clMaroon, ui::TCursor::Default);
}
void TfrmMain::lblDownDriverMouseEnter() {
    Hover(lblDownDriver, ui::clGreen, ui::TCursor::HandPoint);
}
void TfrmMain::lblDownDriverMouseLeave() {
    Hover(lblDownDriver, ui::clMaroon, ui::TCursor::Default);
}
void TfrmMain::lblCheckUpdateMouseEnter() {
    Hover(lblCheckUpdate, ui::clGreen, ui::TCursor::HandPoint);
}
void TfrmMain::lblCheckUpdateMouseLeave() {
    Hover(lblCheckUpdate, ui::clMaroon, ui::TCursor::Default);
}
void TfrmMain::lblHelpMouseEnter() {
    Hover(lblHelp, ui::clRed, ui::TCursor::HandPoint);
}
void TfrmMain::lblHelpMouseLeave() {
    Hover(lblHelp, ui::clBlack, ui::TCursor::Default);
}
void TfrmMain::lblDownHintMouseEnter() {
    Hover(lblDownHint, ui::clRed, ui::TCursor::HandPoint);
}
void TfrmMain::lblDownHintMouseLeave() {
    Hover(lblDownHint, ui::clGreen, ui::TCursor::Default);
}

} // namespace app
