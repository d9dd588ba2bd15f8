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
#include "config/PermissionBlocks.h"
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

// Tool runs keep the window's messages flowing (see the runner).
runner::TToolOptions ToolOptions(bool captureStdErr) {
    runner::TToolOptions options;
    options.captureStdErr = captureStdErr;
    options.processMessages = [] { ui::Application().ProcessMessages(); };
    return options;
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
      FApkArgument(ApkArgument(commandLine)) {}
TfrmMain::~TfrmMain() = default;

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

// What a click on each link does.
struct TLinkBinding {
    ui::TControl* TfrmMain::*label;
    void (TfrmMain::*click)();
};
constexpr TLinkBinding kLinks[] = {
    {&TfrmMain::lblHelp, &TfrmMain::lblHelpClick},
    {&TfrmMain::lblGoMarket, &TfrmMain::lblGoMarketClick},
    {&TfrmMain::lblDownDriver, &TfrmMain::lblDownDriverClick},
    {&TfrmMain::lblCheckUpdate, &TfrmMain::lblCheckUpdateClick},
    {&TfrmMain::lblDownHint, &TfrmMain::lblDownHintClick},
};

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
    // The links: their colours and cursor come with their layout rows.
    for (const TLinkBinding& link : kLinks)
        (this->*link.label)->OnClick = [this, click = link.click] { (this->*click)(); };
}

// ---- start-up, showing, resizing, closing

void TfrmMain::FormCreate() {
    BindControls();
    FApkFile.clear();
    FPackageName.clear();
    DragAcceptFiles(Handle(), TRUE);
    FPermissions.clear();
    FConfig = std::make_unique<config::TIniFile>(win::ExeFolder() + kConfigFileName);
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
    } else {
        PanelDefault->SetVisible(false);
        PanelInstall->SetVisible(true);
        FApkFile = *FApkArgument;
        LoadApkInfo(FApkFile);
    }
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
    // The interrupted operation still uses the configuration and the controls:
    // the close waits until it has finished.
    return FToolRuns.MayCloseNow();
}

void TfrmMain::FormClose() {
    FConfig.reset();
    if (TimerExit)
        TimerExit->SetEnabled(false);
    TimerExit.reset();
}

void TfrmMain::btnCloseClick() {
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
    const std::string command = "\"" + ToolFolder() + "aapt.exe\" dump badging \"" + path + "\"";
    const base::TStringList lines = runner::RunToolLines(command, ToolOptions(false));
    // A file dropped or chosen while the tool ran has been loaded meanwhile: its
    // results stand, and this older output is dropped.
    if (!FToolRuns.IsCurrentLoad(load))
        return;
    if (apk::IsRejectedBadging(lines)) {
        SetStatus(TStatusKind::Damaged);
        FApkLoaded = false;
        btnInstall->SetEnabled(false);
        return;
    }
    FApkLoaded = true;
    ShowPackage(path, apk::ParseBadging(lines));
    ShowPermissions();
    SetStatus(TStatusKind::Ready);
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
    txtPermissionInfo->Clear();
    for (const auto& name : FPermissions)
        AppendPermission(name);
    // The caret stays at the end; the reader starts at the first permission.
    SendMessageW(txtPermissionInfo->Handle(), WM_VSCROLL, SB_TOP, 0);
}

void TfrmMain::AppendPermission(const std::string& name) {
    const auto read = [this](std::string_view section, std::string_view key) {
        return FConfig ? FConfig->ReadString(section, key, "") : std::string();
    };
    for (const config::TTextRun& run : config::BuildPermissionBlocks({name}, read)) {
        txtPermissionInfo->SelectCaretLine();
        ui::TRichEdit::TCharFormat format{run.pointSize, std::nullopt, run.face, std::nullopt};
        if (run.colorRgb)
            format.color = ui::FromRgb(*run.colorRgb);
        if (run.setStyle)
            format.bold = run.bold;
        txtPermissionInfo->SetSelectionFormat(format);
        txtPermissionInfo->AppendLine(run.text);
    }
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
    const TToolRunState::TInstall install(FToolRuns);
    // The file is fixed at the press: a file dropped meanwhile does not change it.
    const std::string apkFile = FApkFile;
    if (!PhoneAttached())
        return;
    const install::TInstallVerdict verdict = InstallOnPhone(apkFile);
    SetStatus(VerdictStatus(verdict));
    if (verdict == install::TInstallVerdict::Success && ckbIsClose->Checked())
        StartCountdown();
}

bool TfrmMain::PhoneAttached() {
    SetStatus(TStatusKind::Checking);
    std::string output;
    runner::RunToolText(install::DevicesCommand(win::ExeFolder()), output, ToolOptions(false));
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
    runner::RunToolText(install::InstallCommand(win::ExeFolder(), packagePath), output,
                        ToolOptions(true));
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
    if (FConfig)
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

} // namespace app
