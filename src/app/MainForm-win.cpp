#include "app/MainForm.h"

#include "apk/FileSize.h"
#include "apk/FileSource.h"
#include "apk/PackageIcon.h"
#include "apk/ZipReader.h"
#include "app/CommandLine.h"
#include "app/ErrorText.h"
#include "app/HostBridge.h"
#include "app/MinSdk.h"
#include "app/PhoneConfig.h"
#include "app/Status.h"
#include "base/ScopeExit.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "bundle/PartFile.h"
#include "config/FileStore.h"
#include "config/PermissionRtf.h"
#include "install/AdbTool.h"
#include "install/DeviceList.h"
#include "install/Install.h"
#include "install/LocalFileName.h"
#include "install/PhoneSdk.h"
#include "install/Remedy.h"
#include "install/SplitInstall.h"
#include "runner/ToolRunner.h"
#include "shell/Association.h"
#include "shell/RegistryUtils.h"
#include "shell/WebAddresses.h"
#include "shell/WebLinks.h"
#include "thumbs/ThumbnailClsid.h"
#include "ui/Application.h"
#include "ui/ListChoice.h"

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

std::function<void(THostBridgeOptions&)>& HostBridgeSetup() {
    static std::function<void(THostBridgeOptions&)> setup;
    return setup;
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

void TfrmMain::SetHostBridgeSetup(std::function<void(THostBridgeOptions&)> setup) {
    HostBridgeSetup() = std::move(setup);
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
    {"lblDetails", &TfrmMain::lblDetails},
    {"lblRemedy", &TfrmMain::lblRemedy},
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
    // Split packages open as an .apk does; several APKs of one app may be chosen together.
    OpenDialogApk->FilterName = "安卓安装包（*.apk;*.xapk;*.apks;*.apkm）";
    OpenDialogApk->FilterPattern = "*.apk;*.xapk;*.apks;*.apkm";
    OpenDialogApk->MultiSelect = true;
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
    lblDetails->OnClick = [this] { lblDetailsClick(); };
    lblRemedy->OnClick = [this] { lblRemedyClick(); };
    for (ui::TControl* link : {lblDetails, lblRemedy}) {
        link->OnMouseEnter = [] { ui::Application().SetCursor(ui::TCursor::HandPoint); };
        link->OnMouseLeave = [] { ui::Application().SetCursor(ui::TCursor::Default); };
    }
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
        for (const shell::TFileType& type : shell::kSplitFileTypes)
            shell::TRegistryUtils::RegisterFileType(std::string(type.extension), exe,
                                                    std::string(type.progId), shell::IconValue(exe),
                                                    std::string(type.description));
        // Explorer's thumbnails of packages, when their handler lies beside the program.
        const std::string thumbnails = win::ExeFolder() + std::string(thumbs::kThumbnailDllName);
        if (GetFileAttributesW(win::Wide(thumbnails).c_str()) != INVALID_FILE_ATTRIBUTES)
            shell::TRegistryUtils::RegisterThumbnailHandler(
                shell::PackageExtensions(), std::string(thumbs::kThumbnailClsid), thumbnails,
                std::string(thumbs::kThumbnailDescription));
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
    OpenFiles({FApkFile});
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
        // The built-in host's transfer ends when its connection is closed; a
        // tool run sees the request at its next message pass.
        if (FDeviceBridge)
            CancelDeviceBridge(*FDeviceBridge);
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
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        FToolRuns.ConfirmClose();
        if (FDeviceBridge)
            CancelDeviceBridge(*FDeviceBridge);
    }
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
    // The hint goes even when the load fails, so it is hidden however the load ends.
    const auto hideHint = base::ScopeExit([this, hideDriverHint] {
        if (hideDriverHint && lblDownHint)
            lblDownHint->SetVisible(false);
    });
    const std::vector<std::string> files = FilesToOpen(OpenDialogApk->FileNames);
    if (files.empty()) {
        SetStatus(TStatusKind::OnlyApk);
        return;
    }
    OpenFiles(files);
}

// One .apk is read as it always was; a split package, or several APKs of one app,
// through its base APK.
void TfrmMain::OpenFiles(const std::vector<std::string>& paths) {
    FApkFile = paths.front();
    FSplitRefusal.clear();
    PanelDefault->SetVisible(false);
    PanelInstall->SetVisible(true);
    if (paths.size() == 1 &&
        bundle::ContainerKindOf(paths.front()) == bundle::TContainerKind::Apk) {
        FSplit.reset();
        LoadApkInfo(FApkFile);
    } else {
        LoadSplitPackage(paths);
    }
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
    std::vector<std::string> dropped;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
        dropped.push_back(win::Narrow(path));
    }
    const std::vector<std::string> files = FilesToOpen(dropped);
    if (!files.empty())
        OpenFiles(files);
    else
        SetStatus(TStatusKind::OnlyApk);
}

// ---- reading a package

void TfrmMain::SetStatus(TStatusKind kind) {
    const TStatus& status = StatusOf(kind);
    ShowStatusText(status.text, status.color, status.driverHint);
}

void TfrmMain::ShowStatusText(std::string_view text, TStatusColor color, TDriverHint hint) {
    lblHintInfo->SetText(std::string(text));
    switch (color) {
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
    if (hint != TDriverHint::Kept)
        lblDownHint->SetVisible(hint == TDriverHint::Shown);
}

void TfrmMain::ShowFileSize(uint64_t size) {
    lblFileSize->SetText(apk::FormatFileSize(size, LocaleInfo(LOCALE_STHOUSAND, ","),
                                             LocaleInfo(LOCALE_SDECIMAL, ".")));
}

namespace {

// A set of temporary files, each removed when the set goes, however its user ends.
class TTempFiles {
  public:
    TTempFiles() = default;
    TTempFiles(const TTempFiles&) = delete;
    TTempFiles& operator=(const TTempFiles&) = delete;
    ~TTempFiles() {
        for (const std::string& path : FPaths)
            DeleteFileW(win::Wide(path).c_str());
    }
    // A new name in the user's temporary folder; the file is the caller's to make.
    const std::string& Add() {
        FPaths.push_back(install::MakeTempApkPath(TempFolder(), NewGuidString()));
        return FPaths.back();
    }
    const std::vector<std::string>& Paths() const { return FPaths; }

  private:
    std::vector<std::string> FPaths;
};

// A new folder in the user's temporary folder for the files handed to adb.exe,
// under names of ours (install/LocalFileName.h: never one from the archive, its
// manifests or the phone, which Windows might take for a device); it goes with
// everything in it, however its user ends.
class TTempFolder {
  public:
    TTempFolder() : FFolder(TempFolder() + NewGuidString()) {
        if (!CreateDirectoryW(win::Wide(FFolder).c_str(), nullptr))
            throw std::runtime_error("无法在临时文件夹中建立文件夹：" +
                                     win::SystemMessage(GetLastError()));
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    ~TTempFolder() {
        for (const std::string& path : FPaths)
            DeleteFileW(win::Wide(path).c_str());
        RemoveDirectoryW(win::Wide(FFolder).c_str());
    }
    // The path for a file of this plain name; the file is the caller's to make.
    const std::string& Add(const std::string& name) {
        if (!install::IsPlainWindowsFileName(name))
            throw std::logic_error("not a plain file name: " + name);
        FPaths.push_back(FFolder + "\\" + name);
        return FPaths.back();
    }
    const std::vector<std::string>& Paths() const { return FPaths; }

  private:
    std::string FFolder;
    std::vector<std::string> FPaths;
};

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char kOneAppAtATimeText[] =
    "所选的 APK 不属于同一个应用，一次只能安装一个应用：已打开第一个文件 ";

} // namespace

// The split package is opened and checked as a whole first: what cannot be
// installed is said before anything else happens. Its base APK is then taken
// out to a temporary file and read by aapt.exe as any APK is; the file goes
// when the reading ends.
void TfrmMain::LoadSplitPackage(const std::vector<std::string>& paths) {
    FSplit.reset();
    FApkLoaded = false;
    FPermissions.clear();
    FPackageMinSdk = std::nullopt;
    HideOutcomeLinks();
    FLastAttempt.reset();
    btnInstall->SetEnabled(false);
    txtPermissionInfo->Clear();
    imgShowIcon->ShowPicture();
    for (ui::TControl* field :
         {lblAppName, lblAppVersion, lblSysRequest, lblFileSize, lblPackageName})
        field->SetText(std::string(apk::kUnknownText));
    SetStatus(TStatusKind::Reading);

    TSplitView view;
    std::shared_ptr<const bundle::TSplitPackage> package;
    try {
        if (paths.size() == 1) {
            auto file = apk::OpenFileForReading(paths.front());
            view.size = file->Size();
            ShowFileSize(view.size);
            package = std::make_shared<const bundle::TSplitPackage>(bundle::OpenSplitContainer(
                std::move(file), bundle::ContainerKindOf(paths.front())));
        } else {
            std::vector<std::unique_ptr<apk::IRandomAccessFile>> files;
            std::vector<std::string> names;
            for (const std::string& path : paths) {
                files.push_back(apk::OpenFileForReading(path));
                view.size += files.back()->Size();
                names.push_back(FileNameOf(path));
            }
            ShowFileSize(view.size);
            package = std::make_shared<const bundle::TSplitPackage>(
                bundle::OpenApkFiles(std::move(files), names));
        }
    } catch (const bundle::TUnrelatedApks&) {
        // Several apps: the first is shown alone, as a single APK always was.
        const std::string first = paths.front();
        LoadApkInfo(first);
        if (FApkLoaded && FApkFile == first && IsWindow(Handle()))
            ShowStatusText(kOneAppAtATimeText + FileNameOf(first), TStatusColor::WindowText,
                           TDriverHint::Kept);
        return;
    } catch (const base::TDataError& e) {
        FSplitRefusal = e.what();
        ShowStatusText(FSplitRefusal, TStatusColor::Red, TDriverHint::Kept);
        return;
    }

    TTempFiles temp;
    try {
        const std::unique_ptr<apk::IPartReader> base = package->OpenPart(package->Base());
        bundle::ExtractPartToFile(*base, temp.Add());
    } catch (const base::TDataError& e) {
        FSplitRefusal = e.what();
        ShowStatusText(FSplitRefusal, TStatusColor::Red, TDriverHint::Kept);
        return;
    }
    view.extraPermissions = bundle::SplitOnlyPermissions(*package);
    view.description = bundle::DescribeSplitPackage(*package);
    FSplit = package;
    LoadApkInfo(temp.Paths().front(), &view);
    // A package dropped while aapt.exe read this one has taken the window.
    if (FSplit == package && !FApkLoaded)
        FSplit.reset();
}

void TfrmMain::LoadApkInfo(const std::string& path, const TSplitView* split) {
    const TToolRunState::TOperation operation(FToolRuns);
    const uint64_t load = FToolRuns.StartLoad();
    FPermissions.clear();
    // What the links beside the status line said was about the last package.
    HideOutcomeLinks();
    FLastAttempt.reset();
    for (ui::TControl* field :
         {lblAppName, lblAppVersion, lblSysRequest, lblFileSize, lblPackageName})
        field->SetText(std::string(apk::kUnknownText));
    ShowFileSize(split ? split->size : apk::OpenFileForReading(path)->Size());
    SetStatus(TStatusKind::Reading);
    const std::string command = "\"" + ToolFolder() + "aapt.exe\" dump badging \"" + path + "\"";
    runner::TToolEnd end = runner::TToolEnd::Finished;
    // Standard error comes along for the ZIP reader's log, and the exit code tells
    // a dump that stopped partway (aapt keeps the lines it printed) from a whole one.
    unsigned long exitCode = 0;
    const base::TStringList lines =
        runner::RunToolLines(command, ToolOptions(true, FLimits.aaptMs), &end, &exitCode);
    // The window is closing: nothing more is shown.
    if (end == runner::TToolEnd::Cancelled)
        return;
    // A file dropped or chosen while the tool ran has been loaded meanwhile: its
    // results stand, and this older output is dropped.
    if (!FToolRuns.IsCurrentLoad(load))
        return;
    FPackageMinSdk = std::nullopt;
    // A tool that did not finish in time has read nothing we can trust.
    if (end == runner::TToolEnd::TimedOut || exitCode != 0 || apk::IsRejectedBadging(lines)) {
        SetStatus(end != runner::TToolEnd::TimedOut && apk::IsRefusedArchive(lines)
                      ? TStatusKind::Tampered
                      : TStatusKind::Damaged);
        FApkLoaded = false;
        btnInstall->SetEnabled(false);
        return;
    }
    FApkLoaded = true;
    FPackageMinSdk = PackageMinSdk(lines);
    const apk::TBadging badging = apk::ParseBadging(lines);
    ShowPackage(path, badging);
    // aapt.exe read the base alone: what the other parts ask for is listed after it.
    if (split)
        for (const std::string& permission : split->extraPermissions)
            if (std::find(FPermissions.begin(), FPermissions.end(), permission) ==
                FPermissions.end())
                FPermissions.push_back(permission);
    ShowPermissions();
    if (FCatalogueDamageToSay) {
        FCatalogueDamageToSay = false;
        SetStatus(TStatusKind::CatalogueDamaged);
    } else if (split) {
        ShowStatusText(split->description + "，" + std::string(StatusOf(TStatusKind::Ready).text),
                       TStatusColor::WindowText, TDriverHint::Hidden);
    } else {
        SetStatus(TStatusKind::Ready);
    }
    btnInstall->SetEnabled(true);
    // The icon comes last and can stop nothing: the fields, permissions and the
    // install button are on screen before it is drawn, and stay whatever it is.
    UpdateWindow(Handle());
    for (const apk::TIconStep& icon : badging.icons)
        if (!LoadApkIcon(path, icon.member, badging.iconsByDensity, load))
            return;
}

void TfrmMain::ShowPackage(const std::string&, const apk::TBadging& badging) {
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

bool TfrmMain::LoadApkIcon(const std::string& archive, const std::string& applicationIcon,
                           const std::map<uint32_t, std::string>& iconsByDensity, uint64_t load) {
    // The box is 72 pixels at 96 dpi and grows with the window's dpi; the icon
    // is the one a phone whose launcher icon has that many pixels would show.
    RECT box{};
    GetClientRect(imgShowIcon->Handle(), &box);
    const uint32_t boxSide =
        static_cast<uint32_t>(std::max<LONG>(1, std::min(box.right, box.bottom)));
    const uint32_t density = apk::IconDensityForBox(boxSide);
    const std::string member = apk::ChooseIconMember(iconsByDensity, applicationIcon, density);
    // A drawing has a budget of work; between its steps the window answers its
    // messages (so "关闭" or a new package ends it), as during a tool run.
    const apk::TPackageIcon icon =
        apk::LoadPackageIcon(archive, member, boxSide, density, {}, [this, load] {
            ui::Application().ProcessMessages();
            return !FToolRuns.CancelRequested() && FToolRuns.IsCurrentLoad(load);
        });
    if (icon.problem == apk::TIconProblem::Cancelled)
        return false;
    if (icon.image) {
        imgShowIcon->SetPixels(icon.image->width, icon.image->height, icon.image->rgba);
        imgShowIcon->SetHint("");
        return true;
    }
    switch (icon.problem) {
    case apk::TIconProblem::None: // no icon to show: the package has none
        imgShowIcon->ShowPicture();
        imgShowIcon->SetHint("");
        break;
    // A damaged icon keeps the picture there is and says so where the picture is.
    case apk::TIconProblem::Damaged:
        imgShowIcon->SetHint("应用图标已损坏，无法显示");
        break;
    case apk::TIconProblem::TooLarge:
        imgShowIcon->SetHint("应用图标尺寸过大，未显示");
        break;
    case apk::TIconProblem::TooComplex:
        imgShowIcon->SetHint("图标过于复杂，未显示");
        break;
    case apk::TIconProblem::Cancelled:
        break;
    }
    return true;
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

// adb.exe's answers: standard output and standard error together, as the
// phone's reasons come on either, every byte (a NUL must not hide a "Success"
// after it). The device list has its time limit; an installation has none (a
// large package takes minutes): the user may end it by closing the window.
std::string TfrmMain::RunAdb(const std::string& commandLine) {
    const bool deviceList = commandLine == install::AdbDevicesCommand(win::ExeFolder());
    runner::TToolOptions options = ToolOptions(true, deviceList ? FLimits.devicesMs : 0);
    options.rawOutput = true;
    std::string output;
    const runner::TToolEnd end = runner::RunToolText(commandLine, output, options);
    if (deviceList && end == runner::TToolEnd::TimedOut)
        FAdbNotAnswering = true;
    return end == runner::TToolEnd::Finished ? output : std::string();
}

// Lets ms pass with the window's messages flowing; false when the program is
// ending or a close has been asked for meanwhile, so the caller stops.
bool TfrmMain::WaitPumping(int ms) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        ui::Application().ProcessMessages();
        if (ui::Application().Terminated() || FToolRuns.CancelRequested())
            return false;
    }
    return true;
}

// How the built-in host talks to the window: the same message pump as a tool run,
// the percentage sent on the installing text, and the phone's trust prompt.
THostBridgeOptions TfrmMain::HostBridgeOptions() {
    THostBridgeOptions options;
    options.processMessages = [] { ui::Application().ProcessMessages(); };
    options.onProgress = [this](std::uint64_t sent, std::uint64_t total) {
        if (total == 0)
            return;
        const std::uint64_t percent = sent * 100 / total;
        ShowStatusText((FProgressText.empty() ? std::string(StatusOf(TStatusKind::Installing).text)
                                              : FProgressText) +
                           " " + std::to_string(percent) + "%",
                       TStatusColor::WindowText, TDriverHint::Hidden);
    };
    options.onAuthPrompt = [this] {
        ShowStatusText(kAuthPromptText, TStatusColor::WindowText, TDriverHint::Hidden);
    };
    if (HostBridgeSetup())
        HostBridgeSetup()(options);
    return options;
}

void TfrmMain::btnInstallClick() {
    if (FToolRuns.Installing())
        return; // an earlier press is still checking or installing
    if (FApkFile.empty()) {
        SetStatus(TStatusKind::NoFile);
        return;
    }
    if (!FSplitRefusal.empty()) {
        ShowStatusText(FSplitRefusal, TStatusColor::Red, TDriverHint::Kept);
        return;
    }
    const TToolRunState::TOperation operation(FToolRuns);
    TToolRunState::TInstall install(FToolRuns);
    // The package is fixed at the press: a file dropped meanwhile does not change it.
    TInstallAttempt attempt;
    attempt.apkFile = FApkFile;
    attempt.packageName = FPackageName;
    attempt.split = FSplit;
    const std::optional<int> minSdk = FPackageMinSdk;
    HideOutcomeLinks();
    FLastAttempt.reset();
    // Made at each press, so an adb.exe put into the folder meanwhile is used.
    FDeviceBridge = MakeDeviceBridge(
        win::ExeFolder(), [this](const std::string& command) { return RunAdb(command); },
        HostBridgeOptions());

    const std::optional<std::string> serial = ChoosePhone();
    // A close during the check has ended it: nothing is installed.
    if (!serial || FToolRuns.CancelRequested())
        return;
    attempt.serial = *serial;
    // A phone too old for the package is told so before anything is sent; a
    // phone that gives no plain number is not held back.
    attempt.phoneApi = install::ReadPhoneApi(*FDeviceBridge, attempt.serial);
    if (minSdk && attempt.phoneApi) {
        if (const auto refusal = MinSdkRefusal(*minSdk, *attempt.phoneApi)) {
            ShowStatusText(*refusal, TStatusColor::Red, TDriverHint::Hidden);
            return;
        }
    }
    if (attempt.split) {
        // The parts this phone needs; a phone that none fits is told so, and
        // nothing is sent.
        try {
            attempt.parts = attempt.split->ChooseParts(
                ReadDeviceConfig(*FDeviceBridge, attempt.serial, attempt.phoneApi));
        } catch (const base::TDataError& e) {
            if (!FToolRuns.CancelRequested())
                ShowStatusText(e.what(), TStatusColor::Red, TDriverHint::Hidden);
            return;
        }
        if (FToolRuns.CancelRequested())
            return;
    }
    install.Transferring();
    const std::string answer =
        attempt.split ? InstallSplit(attempt, attempt.options)
                      : RunInstallStep(attempt.apkFile, [&](const std::string& path) {
                            return FDeviceBridge->Install(attempt.serial, path, attempt.options);
                        });
    if (FToolRuns.CancelRequested())
        return; // ended by the user's close; the window goes
    ShowOutcome(std::move(attempt), answer);
}

// The phone to install on: its serial ("" for the only phone attached), or
// nothing when there is none to use (the status line says why) or the user
// cancelled the picker.
std::optional<std::string> TfrmMain::ChoosePhone() {
    SetStatus(TStatusKind::Checking);
    FAdbNotAnswering = false;
    const std::optional<install::TDeviceJudgement> judgement =
        install::LookForPhones(*FDeviceBridge, [this](int ms) { return WaitPumping(ms); });
    if (!judgement || FToolRuns.CancelRequested())
        return std::nullopt; // the program is ending
    // adb.exe that did not list the phones in time: said so, not "no phone".
    if (FAdbNotAnswering && judgement->situation == install::TPhoneSituation::NoPhone) {
        ShowPhoneStatus(install::TPhoneSituation::AdbNotAnswering);
        return std::nullopt;
    }
    switch (judgement->situation) {
    case install::TPhoneSituation::OneReady:
        return judgement->serial;
    case install::TPhoneSituation::SeveralReady: {
        ShowPhoneStatus(judgement->situation);
        ui::TListChoice choice;
        choice.title = "选择手机";
        for (const install::TDevice& device : judgement->ready)
            choice.items.push_back(install::DeviceLabel(device));
        choice.selected = install::PickerDefault(judgement->ready, FLastSerial);
        choice.okText = "安装";
        choice.cancelText = "取消";
        const std::optional<std::size_t> chosen = ui::ChooseFromList(Handle(), choice);
        if (!chosen || *chosen >= judgement->ready.size()) {
            SetStatus(TStatusKind::Ready);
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

void TfrmMain::ShowPhoneStatus(install::TPhoneSituation situation) {
    const install::TPhoneStatus& status = install::PhoneStatus(situation);
    TStatusColor color = TStatusColor::WindowText;
    if (status.color == install::TStatusColor::Red)
        color = TStatusColor::Red;
    else if (status.color == install::TStatusColor::Green)
        color = TStatusColor::Green;
    ShowStatusText(status.text, color,
                   status.driverLink ? TDriverHint::Shown : TDriverHint::Hidden);
    if (!status.details.empty())
        ShowDetails(std::string(status.details));
}

void TfrmMain::ShowDetails(std::string text) {
    FDetailsText = std::move(text);
    lblDetails->SetVisible(true);
}

void TfrmMain::HideOutcomeLinks() {
    FDetailsText.clear();
    lblDetails->SetVisible(false);
    lblRemedy->SetVisible(false);
}

// Runs work with the window set for an installation: buttons greyed, the hourglass.
std::string TfrmMain::WithInstallingWindow(const std::function<std::string()>& work) {
    SetStatus(TStatusKind::Installing);
    btnInstall->SetEnabled(false);
    btnOpenApk->SetEnabled(false);
    ui::Application().SetCursor(ui::TCursor::HourGlass);
    const auto cleanUp = base::ScopeExit([this] {
        FProgressText.clear();
        ui::Application().SetCursor(ui::TCursor::Default);
        btnInstall->SetEnabled(true);
        btnOpenApk->SetEnabled(true);
    });
    return work();
}

// Runs install(path) in the installing window, through a copy under a plain name
// when the file's name is not.
std::string
TfrmMain::RunInstallStep(const std::string& apkFile,
                         const std::function<std::string(const std::string&)>& install) {
    return WithInstallingWindow([&] {
        std::string packagePath = apkFile;
        // Old adb versions cannot hand a name outside ASCII to the phone: use a plain copy.
        TTempFiles tempCopy;
        if (install::NeedsPlainCopy(install::FileNameOf(apkFile))) {
            packagePath = tempCopy.Add();
            CopyFileW(win::Wide(apkFile).c_str(), win::Wide(packagePath).c_str(), TRUE);
        }
        return install(packagePath);
    });
}

namespace {

// The device interface whose install is the split package's session, so that a
// remedy (uninstall first, -t, ...) repeats the whole set as it would one APK.
class TSplitSessionBridge final : public install::IDeviceBridge {
  public:
    using TInstall = std::function<std::string(const install::TInstallOptions&)>;
    TSplitSessionBridge(install::IDeviceBridge& inner, TInstall install)
        : FInner(inner), FInstall(std::move(install)) {}
    std::vector<install::TDevice> List() override { return FInner.List(); }
    std::string Install(std::string_view, std::string_view,
                        const install::TInstallOptions& options) override {
        return FInstall(options);
    }
    std::string Shell(std::string_view serial, std::string_view command) override {
        return FInner.Shell(serial, command);
    }
    std::string Uninstall(std::string_view serial, std::string_view packageName) override {
        return FInner.Uninstall(serial, packageName);
    }

  private:
    install::IDeviceBridge& FInner;
    TInstall FInstall;
};

} // namespace

// The chosen parts as one session. The built-in host streams each part from the
// archive; adb.exe needs files, so the parts are taken out to temporary files
// for it, which go when it is done.
std::string TfrmMain::InstallSplit(const TInstallAttempt& attempt,
                                   const install::TInstallOptions& options) {
    return WithInstallingWindow([&]() -> std::string {
        const std::shared_ptr<const bundle::TSplitPackage> package = attempt.split;
        if (auto* host = dynamic_cast<THostBridge*>(FDeviceBridge.get())) {
            std::vector<TStreamedFile> parts;
            for (const bundle::TSplitPart* part : attempt.parts)
                parts.push_back({part->sessionName, part->size,
                                 [package, part] { return package->OpenPart(*part); }});
            return host->InstallSession(attempt.serial, parts, options);
        }
        // The phone is told each file's name; a session name Windows would misread
        // (a split called "nul") is sent under a counted one instead.
        std::vector<std::string> sessionNames;
        for (const bundle::TSplitPart* part : attempt.parts)
            sessionNames.push_back(part->sessionName);
        const std::vector<std::string> fileNames = install::PartFileNames(sessionNames);
        TTempFolder files;
        for (size_t i = 0; i < attempt.parts.size(); ++i) {
            const bundle::TSplitPart* part = attempt.parts[i];
            try {
                bundle::ExtractPartToFile(*package->OpenPart(*part), files.Add(fileNames[i]));
            } catch (const base::TDataError& e) {
                return "adb: failed to install " + part->displayName + ": " + e.what() + "\n";
            }
        }
        return RunAdb(install::AdbInstallMultipleCommand(
            win::ExeFolder(), attempt.serial, install::InstallOptionWords(options), files.Paths()));
    });
}

// An .xapk's OBB data files, copied to the app's folder on the phone once the app
// is installed; empty when all arrived, else what went wrong.
std::string TfrmMain::PushObbs(const TInstallAttempt& attempt) {
    return WithInstallingWindow([&]() -> std::string {
        FProgressText = "正在把数据包（OBB）复制到手机…";
        ShowStatusText(FProgressText, TStatusColor::WindowText, TDriverHint::Hidden);
        const std::shared_ptr<const bundle::TSplitPackage> package = attempt.split;
        if (auto* host = dynamic_cast<THostBridge*>(FDeviceBridge.get())) {
            std::vector<TStreamedFile> files;
            for (const bundle::TObbFile& obb : package->Obbs())
                files.push_back(
                    {obb.devicePath, obb.size, [package, &obb] { return package->OpenObb(obb); }});
            return host->Push(attempt.serial, files);
        }
        // The copy's own name is ours; the phone's path, with its name, is given apart.
        for (size_t i = 0; i < package->Obbs().size(); ++i) {
            const bundle::TObbFile& obb = package->Obbs()[i];
            TTempFolder file;
            try {
                bundle::ExtractPartToFile(*package->OpenObb(obb),
                                          file.Add(install::ObbFileName(i)));
            } catch (const base::TDataError& e) {
                return e.what();
            }
            const std::string output = RunAdb(install::AdbPushCommand(
                win::ExeFolder(), attempt.serial, file.Paths().front(), obb.devicePath));
            if (!install::IsPushSuccess(output))
                return output.empty() ? "adb.exe 没有完成复制" : output;
        }
        return std::string();
    });
}

void TfrmMain::ShowOutcome(TInstallAttempt attempt, const std::string& answer) {
    const install::TInstallOutcome outcome =
        install::JudgeInstallAnswer(answer, attempt.phoneApi, AndroidVersionName);
    const TStatus& verdict = StatusOf(VerdictStatus(outcome.verdict));
    if (outcome.verdict == install::TInstallVerdict::Success && attempt.split &&
        !attempt.split->Obbs().empty()) {
        // The app is there whatever becomes of its data: a failed copy is said
        // apart from the install, and the window stays open for the user to read it.
        const std::string failure = PushObbs(attempt);
        if (FToolRuns.CancelRequested())
            return;
        if (!failure.empty()) {
            ShowStatusText("应用已安装，但数据包（OBB）没能复制到手机，应用可能需要自行下载数据",
                           TStatusColor::Red, TDriverHint::Hidden);
            ShowDetails("数据包应放在手机的 /sdcard/Android/obb/" + attempt.split->PackageName() +
                        " 文件夹中。\r\n\r\n" + failure);
            return;
        }
    }
    ShowStatusText(outcome.statusText, verdict.color, verdict.driverHint);
    if (outcome.verdict == install::TInstallVerdict::Success) {
        if (ckbIsClose->Checked())
            StartCountdown();
        return;
    }
    ShowDetails(outcome.detailsText);
    if (outcome.remedy != install::TRemedy::None) {
        attempt.remedy = outcome.remedy;
        FLastAttempt = std::move(attempt);
        lblRemedy->SetText(std::string(install::RemedyLinkText(outcome.remedy)));
        lblRemedy->SetVisible(true);
    }
}

void TfrmMain::lblDetailsClick() {
    if (FDetailsText.empty())
        return;
    ui::Application().ShowMessageBox(Handle(), FDetailsText, "详情", MB_OK | MB_ICONINFORMATION);
}

void TfrmMain::lblRemedyClick() {
    if (FToolRuns.Installing() || !FLastAttempt)
        return;
    auto& app = ui::Application();
    const std::string question =
        install::RemedyQuestion(FLastAttempt->remedy, FLastAttempt->packageName);
    // The box says what will happen; "No" is the default, as the remedy may
    // delete the app's data or override a protection of the phone.
    if (!question.empty() &&
        app.ShowMessageBox(Handle(), question, app.Title(),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    if (FToolRuns.Installing() || !FLastAttempt)
        return; // a press during the box
    const TToolRunState::TOperation operation(FToolRuns);
    const TToolRunState::TInstall install(FToolRuns);
    TInstallAttempt attempt = *std::move(FLastAttempt);
    FLastAttempt.reset();
    HideOutcomeLinks();
    std::string answer;
    if (attempt.split) {
        TSplitSessionBridge bridge(*FDeviceBridge, [&](const install::TInstallOptions& options) {
            return InstallSplit(attempt, options);
        });
        answer = install::ApplyRemedy(bridge, attempt.serial, attempt.apkFile, attempt.packageName,
                                      attempt.remedy, attempt.options);
    } else {
        answer = RunInstallStep(attempt.apkFile, [&](const std::string& path) {
            return install::ApplyRemedy(*FDeviceBridge, attempt.serial, path, attempt.packageName,
                                        attempt.remedy, attempt.options);
        });
    }
    attempt.remedy = install::TRemedy::None;
    ShowOutcome(std::move(attempt), answer);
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
    // Every type is tried, whatever became of the one before it. The thumbnail
    // handler goes first: an extension key goes only once nothing of ours is in it.
    bool removed = shell::TRegistryUtils::UnregisterThumbnailHandler(
        shell::PackageExtensions(), std::string(thumbs::kThumbnailClsid));
    std::string why = removed ? "" : shell::TRegistryUtils::LastError();
    if (!shell::TRegistryUtils::UnregisterFileType(std::string(shell::kApkExtension),
                                                   std::string(shell::kApkProgId))) {
        removed = false;
        if (why.empty())
            why = shell::TRegistryUtils::LastError();
    }
    for (const shell::TFileType& type : shell::kSplitFileTypes)
        if (!shell::TRegistryUtils::UnregisterFileType(std::string(type.extension),
                                                       std::string(type.progId))) {
            removed = false;
            if (why.empty())
                why = shell::TRegistryUtils::LastError();
        }
    if (removed) {
        app.ShowMessageBox(Handle(), shell::RemovalSuccessMessage(), app.Title(), MB_OK);
        app.Terminate();
    } else {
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
