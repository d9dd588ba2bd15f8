#include "app/MainForm.h"

#include "apk/ByteSource.h"
#include "apk/FileSize.h"
#include "apk/FileSource.h"
#include "apk/PackageIcon.h"
#include "apk/ZipReader.h"
#include "app/CommandLine.h"
#include "app/ErrorText.h"
#include "app/HostBridge.h"
#include "app/MinSdk.h"
#include "app/SignatureView.h"
#include "app/Status.h"
#include "app/WirelessDialog.h"
#include "base/DisplayText.h"
#include "base/PackageKinds.h"
#include "base/ScopeExit.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "config/FileStore.h"
#include "config/PermissionRtf.h"
#include "install/Install.h"
#include "install/TempFiles.h"
#include "runner/PumpingWait.h"
#include "runner/ToolRunner.h"
#include "shell/Association.h"
#include "shell/DefaultApp.h"
#include "shell/RegistryUtils.h"
#include "shell/WebAddresses.h"
#include "shell/WebLinks.h"
#include "thumbs/ThumbnailClsid.h"
#include "ui/Application.h"

#include <shellapi.h>

#include <stdexcept>
#include <unordered_set>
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

// Posted once the window is shown: the package named on the command line is
// read from here, so the window is there while aapt.exe works.
constexpr UINT kLoadStartPackage = WM_APP + 1;

constexpr char kCloseDuringInstallText[] = "正在安装，确定要退出吗？";

TfrmMain::TToolLimits& ToolLimitsForNewWindows() {
    static TfrmMain::TToolLimits limits;
    return limits;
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
      FPackageArguments(PackageArguments(commandLine)),
      FApkArgument(FPackageArguments.size() > 1 ? std::optional(FPackageArguments.front())
                                                : ApkArgument(commandLine)),
      FLimits(ToolLimitsForNewWindows()) {}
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
    options.cancel = FToolRuns.CancelToken();
    return options;
}

void TfrmMain::CreateForm() {
    Create(MainFormDef(), MainFormLayout());
}

std::string TfrmMain::ToolFolder() const {
    return win::ExeFolder() + "adb\\";
}

namespace {

// What a click on each link does.
struct TLinkBinding {
    ui::TControl* TfrmMain::*label;
    void (TfrmMain::*click)();
};
constexpr TLinkBinding kLinks[] = {
    {&TfrmMain::lblRemoveAndUninstall, &TfrmMain::lblRemoveAndUninstallClick},
    {&TfrmMain::lblGoMarket, &TfrmMain::lblGoMarketClick},
    {&TfrmMain::lblDownDriver, &TfrmMain::lblDownDriverClick},
    {&TfrmMain::lblCheckUpdate, &TfrmMain::lblCheckUpdateClick},
    {&TfrmMain::lblDownHint, &TfrmMain::lblDownHintClick},
    {&TfrmMain::lblDefaultApp, &TfrmMain::lblDefaultAppClick},
};

} // namespace

void TfrmMain::BindControls() {
    FindControls();
    NameControls();
    SetDefaultButton(btnInstall); // Enter installs, wherever the focus is in the fields

    OpenDialogApk = std::make_unique<ui::TOpenDialog>();
    OpenDialogApk->Title = "选择Apk文件";
    // Split packages open as an .apk does; several APKs of one app may be chosen together.
    OpenDialogApk->FilterName = "安卓安装包（" + base::PackageFilePattern() + "）";
    OpenDialogApk->FilterPattern = base::PackageFilePattern();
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
    btnInstallAll->OnClick = [this] { btnInstallAllClick(); };
    lvPackages->OnSelect = [this](int row) { lvPackagesSelect(row); };
    lvPackages->SetColumns({{"应用", 170}, {"版本", 76}, {"大小", 64}, {"状态", 130}});
    lblDetails->OnClick = [this] { lblDetailsClick(); };
    lblRemedy->OnClick = [this] { lblRemedyClick(); };
    for (const char* name : {"lblWireless", "lblWirelessInstall"})
        if (ui::TControl* wireless = Find(name))
            wireless->OnClick = [this] { lblWirelessClick(); };
    for (ui::TControl* link : {lblDetails, lblRemedy}) {
        link->OnMouseEnter = [] { ui::Application().SetCursor(ui::TCursor::HandPoint); };
        link->OnMouseLeave = [] { ui::Application().SetCursor(ui::TCursor::Default); };
    }
}

void TfrmMain::lblWirelessClick() {
    if (!FWireless) {
        const THostBridgeOptions options = HostOptions();
        FWireless = std::make_shared<TWirelessLink>(options.keyFolder, options.userAtHost);
    }
    ShowWirelessDialog(Handle(),
                       {win::ExeFolder(),
                        [this](const std::string& command) { return RunAdb(command, false).text; },
                        FConfig.get(), FWireless.get()});
}

// ---- start-up, showing, resizing, closing

void TfrmMain::FormCreate() {
    FHandOver.Attach(Handle());
    BindControls();
    FShown = {};
    DragAcceptFiles(Handle(), TRUE);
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
        shell::TRegistryUtils::RegisterProgramFileTypes(win::ExePath());
        UpdateDefaultAppLine();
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
        FShown = OpeningPackage({*FApkArgument});
        ShowShownPackage();
        PostMessageW(Handle(), kLoadStartPackage, 0, 0);
    }
}

bool TfrmMain::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (FHandOver.HandleMessage(Handle(), msg, wp, lp, result))
        return true;
    // Back from Windows' settings, where the user may have chosen meanwhile.
    if (msg == WM_ACTIVATE && LOWORD(wp) != WA_INACTIVE && lblDefaultApp &&
        lblDefaultApp->Visible())
        UpdateDefaultAppLine();
    if (msg != kLoadStartPackage)
        return ui::TForm::HandleMessage(msg, wp, lp, result);
    LoadStartPackage();
    return true;
}

void TfrmMain::LoadStartPackage() {
    // A file dropped or chosen before this message came has taken the window.
    if (!FApkArgument || FShown.package.apkFile != *FApkArgument || FShown.loaded)
        return;
    // Several packages (a start with more than one): the list, as for a drop.
    if (FPackageArguments.size() > 1)
        OpenSet(FPackageArguments, false);
    else
        OpenFiles({*FApkArgument});
    if (IsWindow(Handle()) && btnInstall->Enabled())
        btnInstall->SetFocus();
}

void TfrmMain::FormShow() {
    if (!FApkArgument) {
        btnOpenApk->SetFocus();
    } else if (btnInstall->Enabled()) {
        btnInstall->SetFocus();
    }
    btnInstall->SetEnabled(FShown.loaded);
}

void TfrmMain::FormResize() {
    int width, height;
    OuterSize(width, height);
    // The list of several apps adds its panel under the buttons.
    const int listHeight = PanelList && PanelList->Visible() ? kListPanelHeight : 0;
    const int wantHeight = Scale(MainFormDef().height + listHeight),
              wantWidth = Scale(MainFormDef().width);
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
        // The window's cancel token ends the built-in host's transfer (its
        // connection is closed) and a tool run at its next message pass.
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
    OpenSet(OpenDialogApk->FileNames, false);
}

// One .apk is read as it always was; a split package, or several APKs of one app,
// through its base APK.
void TfrmMain::OpenFiles(const std::vector<std::string>& paths) {
    FLoadingPackage = true;
    const auto loaded = base::ScopeExit([this] { FLoadingPackage = false; });
    PanelDefault->SetVisible(false);
    PanelInstall->SetVisible(true);
    // A new package: nothing of the one before stays, on the window or in what a
    // press would install; what the links beside the status line said was about it.
    FShown = OpeningPackage(paths);
    FInstallAfterCheck = false;
    HideOutcomeLinks();
    FInstall.Forget();
    ShowShownPackage();
    if (paths.size() == 1 &&
        bundle::ContainerKindOf(paths.front()) == bundle::TContainerKind::Apk) {
        LoadApkInfo(paths.front());
    } else {
        LoadSplitPackage(paths);
    }
}

void TfrmMain::OpenMorePackages(const std::vector<std::string>& paths) {
    OpenSet(paths, true);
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
    std::vector<std::string> dropped;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
        dropped.push_back(win::Narrow(path));
    }
    // While a run installs the list, what is dropped joins it.
    OpenSet(dropped, !FItems.empty() && FToolRuns.Installing());
}

// ---- reading a package

void TfrmMain::SetStatus(TStatusKind kind) {
    const TStatus& status = StatusOf(kind);
    ShowStatusText(status.text, status.color, status.driverHint);
}

void TfrmMain::ShowStatusText(std::string_view text, TStatusColor color, TDriverHint hint) {
    lblHintInfo->SetText(std::string(text));
    if (color != TStatusColor::Kept)
        FStatusColor = color;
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

std::string TfrmMain::SizeText(uint64_t size) const {
    return apk::FormatFileSize(size, LocaleInfo(LOCALE_STHOUSAND, ","),
                               LocaleInfo(LOCALE_SDECIMAL, "."));
}

// The whole package in one step: whatever was on the controls before is replaced.
void TfrmMain::ShowShownPackage(bool withStatus) {
    // A text cut in its field is read whole (as far as a tooltip goes) under the mouse.
    const auto field = [](ui::TControl* control, const std::string& text) {
        control->SetText(text);
        control->SetHint(base::IsCutForDisplay(text) ? text : "");
    };
    field(txtAppName, FShown.name);
    field(txtAppVersion, FShown.version);
    field(txtSysRequest, FShown.sysRequest);
    field(txtFileSize, FShown.size);
    field(txtPackageName, FShown.packageName);
    txtSignature->SetText(FShown.signature);
    // A package the program cannot judge: dark yellow, readable on the window's white.
    constexpr ui::TColor kUndecidedColor = 0x000080A0; // RGB(160, 128, 0) as a COLORREF
    txtSignature->SetFontColor(FShown.signatureRefused     ? ui::clRed
                               : FShown.signatureUndecided ? kUndecidedColor
                                                           : ui::clWindowText);
    txtSignature->SetHint(FShown.signatureHint);
    if (FBoxPermissions != FShown.permissions) {
        // The whole box in one document: the time grows with the count, not with
        // its square, and each name is shown once.
        txtPermissionInfo->SetRtf(config::BuildPermissionRtf(FShown.permissions, FCatalogue).rtf);
        // The reader starts at the first permission.
        SendMessageW(txtPermissionInfo->Handle(), WM_VSCROLL, SB_TOP, 0);
        FBoxPermissions = FShown.permissions;
    }
    if (FShown.icon)
        imgShowIcon->SetPixels(FShown.icon->width, FShown.icon->height, FShown.icon->rgba);
    else
        imgShowIcon->ShowPicture();
    imgShowIcon->SetHint(FShown.iconHint);
    if (withStatus)
        ShowStatusText(FShown.status.text, FShown.status.color, FShown.status.hint);
    btnInstall->SetEnabled(FShown.loaded && !FToolRuns.Installing());
}

namespace {

constexpr char kOneAppAtATimeText[] =
    "所选的 APK 不属于同一个应用，一次只能安装一个应用：已打开第一个文件 ";

} // namespace

// The split package is opened and checked as a whole first: what cannot be
// installed is said before anything else happens. Its base APK is then taken
// out to a temporary file and read by aapt.exe as any APK is; the file goes
// when the reading ends.
void TfrmMain::LoadSplitPackage(const std::vector<std::string>& paths) {
    TSplitView view;
    std::shared_ptr<const bundle::TSplitPackage> package;
    try {
        if (paths.size() == 1) {
            auto file = apk::OpenFileForReading(paths.front());
            view.size = file->Size();
            FShown.size = SizeText(view.size);
            ShowShownPackage();
            package = std::make_shared<const bundle::TSplitPackage>(bundle::OpenSplitContainer(
                std::move(file), bundle::ContainerKindOf(paths.front())));
        } else {
            std::vector<std::unique_ptr<apk::IRandomAccessFile>> files;
            std::vector<std::string> names;
            for (const std::string& path : paths) {
                files.push_back(apk::OpenFileForReading(path));
                view.size += files.back()->Size();
                names.push_back(install::FileNameOf(path));
            }
            FShown.size = SizeText(view.size);
            ShowShownPackage();
            package = std::make_shared<const bundle::TSplitPackage>(
                bundle::OpenApkFiles(std::move(files), names));
        }
    } catch (const bundle::TUnrelatedApks&) {
        // Several apps: the first is shown alone, as a single APK always was.
        const std::string first = paths.front();
        LoadApkInfo(first);
        if (FShown.loaded && FShown.package.apkFile == first && IsWindow(Handle())) {
            FShown.status = {kOneAppAtATimeText + install::FileNameOf(first),
                             TStatusColor::WindowText, TDriverHint::Kept};
            ShowShownPackage();
        }
        return;
    } catch (const apk::TFileOpenError&) {
        throw; // said in the error box, as for a single APK
    } catch (const apk::TFormatError&) {
        throw; // the error box, as any other failure of the reader
    } catch (const base::TDataError& e) {
        FShown.splitRefusal = e.what();
        FShown.status = {e.what(), TStatusColor::Red, TDriverHint::Kept};
        ShowShownPackage();
        return;
    }

    const std::unique_ptr<install::ITempFiles> temp = install::MakeTempFiles();
    std::string basePath;
    try {
        basePath = temp->Write("base.apk", *package->OpenPart(package->Base()));
    } catch (const std::exception& e) {
        FShown.splitRefusal = e.what();
        FShown.status = {e.what(), TStatusColor::Red, TDriverHint::Kept};
        ShowShownPackage();
        return;
    }
    view.extraPermissions = bundle::SplitOnlyPermissions(*package);
    view.description = bundle::DescribeSplitPackage(*package);
    FShown.package.split = package;
    LoadApkInfo(basePath, &view);
    // A package dropped while aapt.exe read this one has taken the window.
    if (FShown.package.split == package && !FShown.loaded)
        FShown.package.split.reset();
}

namespace {

constexpr char kCannotOpenText[] = "无法打开这个文件，请确认它存在且没有被其他程序占用";

} // namespace

// Each step of the reading puts what it found into the shown package and shows
// it whole; a step whose package is no longer the one shown (another was opened,
// the window is closing) stops without touching it.
void TfrmMain::LoadApkInfo(const std::string& path, const TSplitView* split) {
    const TToolRunState::TOperation operation(FToolRuns);
    const uint64_t load = FToolRuns.StartLoad();
    if (split) {
        FShown.size = SizeText(split->size);
    } else {
        try {
            FShown.size = SizeText(apk::OpenFileForReading(path)->Size());
        } catch (const std::exception&) {
            // The error box says why; the window shows no package.
            FShown.status = {kCannotOpenText, TStatusColor::Red, TDriverHint::Kept};
            ShowShownPackage();
            throw;
        }
    }
    ShowShownPackage();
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
    const apk::TBadging badging = ReadDump(FShown, lines,
                                           end == runner::TToolEnd::TimedOut ? TDumpEnd::TimedOut
                                           : exitCode != 0                   ? TDumpEnd::Partial
                                                                             : TDumpEnd::Whole,
                                           split);
    if (FShown.loaded && FCatalogueDamageToSay) {
        FCatalogueDamageToSay = false;
        FShown.status = StatusLineOf(TStatusKind::CatalogueDamaged);
    }
    ShowShownPackage();
    if (!FShown.loaded)
        return;
    // The signature and the icon come last and can stop nothing: the fields,
    // permissions and the install button are on screen before them, and stay
    // whatever they find. The status line is an installation's from the press on.
    UpdateWindow(Handle());
    if (!CheckSignature(path, lines, load))
        return;
    for (const apk::TIconStep& icon : badging.icons)
        if (!LoadApkIcon(path, icon.member, badging.iconsByDensity, load))
            return;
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
        FShown.icon = icon.image;
        FShown.iconHint.clear();
    } else {
        switch (icon.problem) {
        case apk::TIconProblem::None: // no icon to show: the package has none
            FShown.icon.reset();
            FShown.iconHint.clear();
            break;
        // A damaged icon keeps the picture there is and says so where the picture is.
        case apk::TIconProblem::Damaged:
            FShown.iconHint = "应用图标已损坏，无法显示";
            break;
        case apk::TIconProblem::TooLarge:
            FShown.iconHint = "应用图标尺寸过大，未显示";
            break;
        case apk::TIconProblem::TooComplex:
            FShown.iconHint = "图标过于复杂，未显示";
            break;
        case apk::TIconProblem::Cancelled:
            break;
        }
    }
    ShowShownPackage(false);
    return true;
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

void TfrmMain::lblRemoveAndUninstallClick() {
    auto& app = ui::Application();
    const int answer =
        app.ShowMessageBox(Handle(), std::string(shell::kRemovalConfirmText),
                           std::string(shell::kRemovalConfirmCaption), MB_YESNO | MB_DEFBUTTON1);
    if (answer != IDYES)
        return;
    // Every type is tried, whatever became of the one before it. The thumbnail
    // handler goes first: an extension key goes only once nothing of ours is in it.
    const shell::TRegistryFailure thumbnails = shell::TRegistryUtils::UnregisterThumbnailHandler(
        shell::PackageExtensions(), std::string(thumbs::kThumbnailClsid));
    shell::TRegistryFailure why = shell::TRegistryUtils::UnregisterProgramFileTypes(win::ExePath());
    if (thumbnails && (!why || why->empty()))
        why = thumbnails;
    if (!why) {
        app.ShowMessageBox(Handle(), shell::RemovalSuccessMessage(), app.Title(), MB_OK);
        app.Terminate();
    } else {
        app.ShowMessageBox(
            Handle(), std::string(shell::kRemovalFailedText) + (why->empty() ? "" : "\r\n" + *why),
            app.Title(), MB_OK | MB_ICONWARNING);
    }
}

void TfrmMain::UpdateDefaultAppLine() {
    lblDefaultApp->SetVisible(!shell::TRegistryUtils::TypesHeldByOthers(win::ExePath()).empty());
}

// Windows' own dialog, for .apk first; the line stays while another type is held,
// and the next click asks for that one.
void TfrmMain::lblDefaultAppClick() {
    const std::vector<std::string> held = shell::TRegistryUtils::TypesHeldByOthers(win::ExePath());
    if (!held.empty())
        shell::AskWindowsForDefault(Handle(), held.front(), FShown.package.apkFile);
    UpdateDefaultAppLine();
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
