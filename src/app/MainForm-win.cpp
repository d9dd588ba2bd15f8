#include "app/MainForm.h"

#include "apk/FileSize.h"
#include "apk/FileSource.h"
#include "apk/IconImage.h"
#include "apk/ZipReader.h"
#include "app/CommandLine.h"
#include "app/ErrorText.h"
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

constexpr char kDamagedText[] = "当前APK文件已损坏或者不完整，无法读取应用信息...";
constexpr char kReadyText[] = "点击“安装”按钮进行安装...";
constexpr char kOnlyApkText[] = "只能选择APK文件，请重新选择！";
constexpr char kNoFileText[] = "请先选择需要安装的APK文件，请点击\"打开APK\"按钮进行选择";
constexpr char kCheckingText[] = "正在检查手机连接及加载手机驱动.....";
constexpr char kNoPhoneText[] =
    "未连接手机或驱动未安装好，请确认手机已连接上电脑，并已安装好手机驱动！";
constexpr char kInstallingText[] = "正在为手机安装程序，请等待程序安装完成提示...";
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

class TfrmMain::TBusy {
  public:
    explicit TBusy(TfrmMain& form) : FForm(form) { ++FForm.FBusyDepth; }
    ~TBusy() {
        if (--FForm.FBusyDepth == 0 && FForm.FCloseRequested && IsWindow(FForm.Handle()))
            PostMessageW(FForm.Handle(), WM_CLOSE, 0, 0);
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

  private:
    TfrmMain& FForm;
};

void PrepareApplication() {
    auto& application = ui::Application();
    application.Initialize();
    application.SetTitle(kApplicationTitle);
    application.SetErrorTextRule(ErrorBoxText);
}

TfrmMain::TfrmMain(std::string commandLine) : FCommandLine(std::move(commandLine)) {}
TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateForm() {
    Create(MainFormDef(), MainFormLayout());
}

std::string TfrmMain::ToolFolder() const {
    return win::ExeFolder() + "adb\\";
}

void TfrmMain::BindControls() {
    auto find = [this](const char* name) {
        ui::TControl* c = Find(name);
        if (!c)
            throw std::logic_error(std::string("layout lacks ") + name);
        return c;
    };
    PanelDefault = find("PanelDefault");
    GBoxInfo = find("GBoxInfo");
    Image2 = static_cast<ui::TImage*>(find("Image2"));
    btnSelApkFile = find("btnSelApkFile");
    PanelInstall = find("PanelInstall");
    GroupBoxBasic = find("GroupBoxBasic");
    imgShowIcon = static_cast<ui::TImage*>(find("imgShowIcon"));
    Label1 = find("Label1");
    Label2 = find("Label2");
    Label3 = find("Label3");
    Label4 = find("Label4");
    Label5 = find("Label5");
    lblAppName = find("lblAppName");
    lblAppVersion = find("lblAppVersion");
    lblSysRequest = find("lblSysRequest");
    lblFileSize = find("lblFileSize");
    lblPackageName = find("lblPackageName");
    GroupBoxPermission = find("GroupBoxPermission");
    txtPermissionInfo = static_cast<ui::TRichEdit*>(find("txtPermissionInfo"));
    PanelStatus = find("PanelStatus");
    GroupBox1 = find("GroupBox1");
    Image1 = static_cast<ui::TImage*>(find("Image1"));
    lblHintInfo = find("lblHintInfo");
    lblExit = find("lblExit");
    lblDownHint = find("lblDownHint");
    PanelBtn = find("PanelBtn");
    lblGoMarket = find("lblGoMarket");
    lblDownDriver = find("lblDownDriver");
    lblCheckUpdate = find("lblCheckUpdate");
    lblHelp = find("lblHelp");
    btnInstall = find("btnInstall");
    btnOpenApk = find("btnOpenApk");
    btnClose = find("btnClose");
    ckbIsClose = static_cast<ui::TCheckBox*>(find("ckbIsClose"));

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
    // Only the exact value "false" unticks the box; unticking runs its click handler,
    // which stores the value again (and may fail, which ends the sequence here).
    if (FConfig->ReadString(kConfigSection, kConfigCloseKey, "") == "false")
        ckbIsClose->SetChecked(false);

    const auto argument = ApkArgument(FCommandLine);
    if (!argument) {
        PanelDefault->SetVisible(true);
        PanelInstall->SetVisible(false);
        const std::string exe = win::ExePath();
        shell::TRegistryUtils::RegisterFileType(
            std::string(shell::kApkExtension), exe, std::string(shell::kApkProgId),
            shell::IconValue(exe), std::string(shell::kApkTypeDescription));
    } else {
        PanelDefault->SetVisible(false);
        PanelInstall->SetVisible(true);
        FApkFile = *argument;
        LoadApkInfo(FApkFile);
    }
}

void TfrmMain::FormShow() {
    if (!ApkArgument(FCommandLine)) {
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
    if (FBusyDepth > 0) {
        FCloseRequested = true;
        return false;
    }
    return true;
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

bool TfrmMain::HandleMessage(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
    if (msg == WM_DROPFILES) {
        WMDropFiles(reinterpret_cast<HDROP>(wp));
        result = 0;
        return true;
    }
    if (msg == WM_TIMER && TimerExit && wp == TimerExit->Id()) {
        if (TimerExit->OnTimer)
            TimerExit->OnTimer();
        result = 0;
        return true;
    }
    return false;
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
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = fileName.find_last_of(L'.');
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : fileName.substr(dot);
    CharLowerBuffW(extension.data(), static_cast<DWORD>(extension.size()));
    if (extension == L".apk") {
        FApkFile = win::Narrow(path);
        PanelDefault->SetVisible(false);
        PanelInstall->SetVisible(true);
        LoadApkInfo(FApkFile);
    } else {
        lblHintInfo->SetFontColor(ui::clWindowText);
        lblHintInfo->SetText(kOnlyApkText);
        lblDownHint->SetVisible(false);
    }
}

// ---- reading a package

void TfrmMain::SetStatus(const std::string& text, ui::TColor color) {
    lblHintInfo->SetText(text);
    lblHintInfo->SetFontColor(color);
}

void TfrmMain::ShowFileSize(const std::string& path) {
    const uint64_t size = apk::OpenFileForReading(path)->Size();
    lblFileSize->SetText(apk::FormatFileSize(size, LocaleInfo(LOCALE_STHOUSAND, ","),
                                             LocaleInfo(LOCALE_SDECIMAL, ".")));
}

void TfrmMain::LoadApkInfo(const std::string& path) {
    TBusy busy(*this);
    const uint64_t generation = ++FLoadGeneration;
    FPermissions.clear();
    for (ui::TControl* field :
         {lblAppName, lblAppVersion, lblSysRequest, lblFileSize, lblPackageName})
        field->SetText(std::string(apk::kUnknownText));
    ShowFileSize(path);
    const std::string command =
        "\"" + ToolFolder() + "aapt.exe\" dump badging \"" + FApkFile + "\"";
    const base::TStringList lines = runner::RunToolLines(command, ToolOptions(false));
    // A file dropped or chosen while the tool ran has been loaded meanwhile: its
    // results stand, and this older output is dropped.
    if (generation != FLoadGeneration)
        return;
    if (apk::IsRejectedBadging(lines)) {
        SetStatus(kDamagedText, ui::clRed);
        FApkLoaded = false;
        btnInstall->SetEnabled(false);
        return;
    }
    FApkLoaded = true;
    apk::ParseBadging(lines, *this);
    ShowPermissions();
    lblHintInfo->SetFontColor(ui::clWindowText);
    lblHintInfo->SetText(kReadyText);
    lblDownHint->SetVisible(false);
    btnInstall->SetEnabled(true);
}

void TfrmMain::SetPackageName(const std::string& name) {
    FPackageName = name;
    lblPackageName->SetText(FPackageName);
}

void TfrmMain::SetVersionName(const std::string& version) {
    lblAppVersion->SetText(version);
}

void TfrmMain::SetSysRequest(const std::string& text) {
    lblSysRequest->SetText(text);
}

void TfrmMain::AddPermission(const std::string& name) {
    FPermissions.push_back(name);
}

void TfrmMain::SetAppName(const std::string& name) {
    lblAppName->SetText(name);
}

void TfrmMain::ShowIcon(const std::string& member) {
    LoadApkIcon(FApkFile, member);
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
            format.color = RGB((*run.colorRgb >> 16) & 0xFF, (*run.colorRgb >> 8) & 0xFF,
                               *run.colorRgb & 0xFF);
        if (run.setStyle)
            format.bold = run.bold;
        txtPermissionInfo->SetSelectionFormat(format);
        txtPermissionInfo->AppendLine(run.text);
    }
}

// ---- installing

void TfrmMain::btnInstallClick() {
    if (FInstalling)
        return; // an earlier press is still checking or installing
    if (FApkFile.empty()) {
        SetStatus(kNoFileText, ui::clWindowText);
        lblDownHint->SetVisible(false);
        return;
    }
    TBusy busy(*this);
    FInstalling = true;
    const auto installing = base::ScopeExit([this] { FInstalling = false; });
    // The file is fixed at the press: a file dropped meanwhile does not change it.
    const std::string apkFile = FApkFile;
    const std::string exeFolder = win::ExeFolder();

    lblHintInfo->SetText(kCheckingText);
    std::string output;
    runner::RunToolText(install::DevicesCommand(exeFolder), output, ToolOptions(false));
    if (!install::FindConnectedDevice(base::SplitString(output, "\r\n"))) {
        SetStatus(kNoPhoneText, ui::clRed);
        lblDownHint->SetVisible(true);
        return;
    }
    lblHintInfo->SetFontColor(ui::clWindowText);
    lblHintInfo->SetText(kInstallingText);
    lblDownHint->SetVisible(false);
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
    output.clear();
    runner::RunToolText(install::InstallCommand(exeFolder, packagePath), output, ToolOptions(true));
    const install::TInstallVerdict verdict = install::JudgeInstallOutput(output);
    if (verdict == install::TInstallVerdict::Success) {
        SetStatus(std::string(install::VerdictText(verdict)), ui::clGreen);
        if (ckbIsClose->Checked()) {
            // Every countdown shows 5 from its start.
            lblExit->SetText(install::CountdownCaption(5));
            lblExit->SetVisible(true);
            if (TimerExit)
                TimerExit->SetEnabled(true);
            FCountdown = 4;
        }
    } else {
        SetStatus(std::string(install::VerdictText(verdict)), ui::clRed);
    }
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
    FCountdown = 4;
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
