#pragma once
// The program's one window and all its state.
#include "apk/Badging.h"
#include "app/HandOverWindow.h"
#include "app/HostBridge.h"
#include "app/InstallFlow.h"
#include "app/ShownPackage.h"
#include "app/Status.h"
#include "app/ToolRunState.h"
#include "app/WirelessLink.h"
#include "base/SplitString.h"
#include "bundle/SplitPackage.h"
#include "config/IniFile.h"
#include "config/PermissionCatalogue.h"
#include "image/PngDecoder.h"
#include "runner/ToolRunner.h"
#include "shell/WebAddresses.h"
#include "ui/Form.h"
#include "ui/TaskbarProgress.h"

#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The window is the install flow's view: the flow decides, the window shows.
class TfrmMain : public ui::TForm, private IInstallView {
  public:
    // The command line is the process's own (GetCommandLineW) in the program.
    explicit TfrmMain(const std::string& commandLine);
    ~TfrmMain() override;

    // Creates the window and runs the creation sequence (the window is not shown yet).
    void CreateForm();

    // The longest a tool may run before the window gives up on it, in ms.
    struct TToolLimits {
        unsigned aaptMs = 60000;                            // then the package counts as damaged
        unsigned devicesMs = install::kDeviceListTimeoutMs; // then adb not answering
    };
    // For tests, which cannot wait a minute: applies to windows made afterwards.
    static void SetToolLimits(const TToolLimits& limits);
    // For tests: changes the built-in host's options (ports, key folder) for the
    // installs of windows made afterwards.
    static void SetHostBridgeSetup(std::function<void(THostBridgeOptions&)> setup);

    // State, readable by tests.
    const std::string& ApkFile() const { return FShown.package.apkFile; }
    const std::string& PackageName() const { return FShown.package.packageName; }
    const base::TStringList& Permissions() const { return FShown.permissions; }
    bool ApkLoaded() const { return FShown.loaded; }
    // The split package shown now; null for a single APK.
    const bundle::TSplitPackage* SplitPackage() const { return FShown.package.split.get(); }
    // The package the window shows, as it draws it.
    const TShownPackage& Shown() const { return FShown; }
    int32_t Countdown() const { return FCountdown; }
    config::TIniFile* Config() const { return FConfig.get(); }
    const config::TPermissionCatalogue& Catalogue() const { return FCatalogue; }
    ui::TTimer& ExitTimer() { return *TimerExit; }

    // Packages handed over while the window is open (another start of the program
    // from Explorer): they join what the window shows, the one being read or
    // installed goes on.
    void OpenMorePackages(const std::vector<std::string>& paths);
    // How many paths other starts have handed over reached OpenMorePackages, for tests.
    std::size_t HandedOverCount() const { return FHandOver.Count(); }

    // Event handlers, bound to the controls by name in the constructor.
    void btnSelApkFileClick();
    void btnOpenApkClick();
    void btnInstallClick();
    void btnCloseClick();
    void ckbIsCloseClick();
    void lblExitClick();
    void TimerExitTimer();
    void lblRemoveAndUninstallClick();
    void lblGoMarketClick();
    void lblDownDriverClick();
    void lblCheckUpdateClick();
    void lblDownHintClick();
    void lblDetailsClick();
    void lblRemedyClick();
    void WMDropFiles(HDROP drop);
    void btnInstallAllClick();
    void lvPackagesSelect(int row);
    void lblDefaultAppClick();
    // Either "【无线连接手机】" link: the "无线连接" window.
    void lblWirelessClick();

    // The controls.
    ui::TControl *PanelDefault{}, *GBoxInfo{}, *btnSelApkFile{}, *PanelInstall{}, *GroupBoxBasic{};
    ui::TImage *Image2{}, *imgShowIcon{}, *Image1{};
    ui::TControl *Label1{}, *Label2{}, *Label3{}, *Label4{}, *Label5{};
    ui::TControl *txtAppName{}, *txtAppVersion{}, *txtSysRequest{}, *txtFileSize{},
        *txtPackageName{};
    // The "签名" line: the signer and a short fingerprint, or why the phone would
    // refuse the package (red); the certificate in its tooltip.
    ui::TControl *Label6{}, *txtSignature{};
    ui::TControl* GroupBoxPermission{};
    ui::TRichEdit* txtPermissionInfo{};
    ui::TControl *PanelStatus{}, *GroupBox1{}, *lblHintInfo{}, *lblExit{}, *lblDownHint{};
    // Beside the status line after an answer from the phone: the full text, and
    // the one-press remedy when there is one.
    ui::TControl *lblDetails{}, *lblRemedy{};
    ui::TControl *PanelBtn{}, *lblGoMarket{}, *lblDownDriver{}, *lblCheckUpdate{},
        *lblRemoveAndUninstall{};
    ui::TControl *btnInstall{}, *btnOpenApk{}, *btnClose{};
    ui::TCheckBox* ckbIsClose{};
    // The list of several apps opened together, and its button.
    ui::TControl *PanelList{}, *btnInstallAll{};
    ui::TListView* lvPackages{};
    // On the start panel while another program opens the package types on a
    // double-click: the link to Windows' own choice of the default.
    ui::TControl* lblDefaultApp{};
    std::unique_ptr<ui::TOpenDialog> OpenDialogApk;
    std::unique_ptr<ui::TTimer> TimerExit;

  protected:
    void FormCreate() override;
    void FormShow() override;
    void FormResize() override;
    void FormClose() override;
    bool CanCloseNow() override;
    bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  private:
    void BindControls();
    // One press of an install (the button, "安装全部", a remedy) with its progress
    // on the taskbar button.
    void RunInstall(const std::function<void()>& press);
    ui::TTaskbarProgress FTaskbar;
    // Shows the default-app line exactly while another program holds a type.
    void UpdateDefaultAppLine();
    // Each control member from its layout row (Layout-win.cpp, beside the table).
    void FindControls();
    // Names for screen readers where a control's own text does not say what it is.
    void NameControls();
    void OpenFiles(const std::vector<std::string>& paths);
    // ---- several apps in one list (PackageList-win.cpp)
    // One app of the list: the package as its reading left it, shown again when
    // its row is chosen.
    struct TListEntry {
        TShownPackage shown;
        bool read = false;
        std::optional<TOutcomeView> outcome; // how its last installation ended
    };
    // Files dropped, chosen or handed over: one app opens as it always did,
    // several form the list (added to it when add is set).
    void OpenSet(const std::vector<std::string>& paths, bool add);
    void ReadListItems();
    void ShowItem(int row);
    void ShowList(bool shown);
    // The row's cells and picture from its entry, whether the row is new or not.
    void ShowListRow(int row, const TListEntry& entry);
    void ShowItemState(std::size_t item, const std::string& state) override;
    void ShowRunProgress(int percent) override;
    void KeepItemOutcome(std::size_t item, const TOutcomeView& outcome) override;
    TInstallPackage CurrentPackage() const;
    std::vector<TListEntry> FItems; // empty: one package, shown as always
    int FShownItem = -1;            // the row of the package shown
    int FWantedItem = -1;           // a row chosen while the list was read
    bool FReadingList = false;
    bool FLoadingPackage = false;
    // The package shown, and the one step that puts it on the controls (the
    // status line too, unless an installation's line stands there).
    TShownPackage FShown;
    // The colour the status line was last given (Kept keeps it): what a press ended
    // with, for the taskbar, without reading the control back.
    TStatusColor FStatusColor = TStatusColor::WindowText;
    void ShowShownPackage(bool withStatus = true);
    // The names the permission box shows, so an unchanged list is not laid out again.
    std::optional<std::vector<std::string>> FBoxPermissions;
    void LoadSplitPackage(const std::vector<std::string>& paths);
    void LoadApkInfo(const std::string& path, const TSplitView* split = nullptr);
    std::string SizeText(uint64_t size) const;
    // False when the drawing was ended (the window closing, another package loaded).
    bool LoadApkIcon(const std::string& archive, const std::string& applicationIcon,
                     const std::map<uint32_t, std::string>& iconsByDensity, uint64_t load);
    // The "签名" line for the package at path, checked on a worker thread with the
    // window's messages flowing; false when the result was dropped (the window
    // closing, another package loaded).
    bool CheckSignature(const std::string& path, const base::TStringList& badging, uint64_t load);
    void LoadStartPackage();
    bool AllowClose();
    runner::TToolOptions ToolOptions(bool captureStdErr, unsigned timeoutMs);
    void ChooseWithDialog(bool hideDriverHint);
    void SetStatus(TStatusKind kind);
    void ShowStatusText(std::string_view text, TStatusColor color, TDriverHint hint) override;
    void StartCountdown() override;
    void OpenPage(shell::TPage page);
    std::string ToolFolder() const;
    // The installation's view.
    void ShowStatus(TStatusKind kind) override { SetStatus(kind); }
    void ShowDetails(std::string text) override;
    void ShowRemedyLink(std::string_view text) override;
    void HideOutcomeLinks() override;
    void SetInstalling(bool installing) override;
    std::optional<std::size_t> ChoosePhone(const std::vector<std::string>& labels,
                                           std::size_t selected) override;
    bool Confirm(const std::string& question) override;
    bool CloseAfterInstall() override;
    // What the install flow gets from the window besides its view (InstallView-win.cpp).
    TInstallMeans InstallMeans();
    std::unique_ptr<install::IDeviceBridge>
    MakeDeviceBridge(const base::TCancelToken& cancel, install::IDeviceBridge::TProgress progress);
    bool WaitPumping(int ms);

    // The re-entrancy rules of tool runs (they pump the window's messages).
    TToolRunState FToolRuns;
    // From the command line: every package named on it, and the first (or the only
    // one, in the form the shell's open command gives).
    const std::vector<std::string> FPackageArguments;
    const std::optional<std::string> FApkArgument;
    bool FSignatureChecking = false; // a press waits for the verdict rather than guess
    bool FInstallAfterCheck = false; // a press came during the check: it goes on after it
    TInstallFlow FInstall{*this, FToolRuns, InstallMeans()};
    install::TAdbOutput RunAdb(const std::string& commandLine, bool deviceList);
    std::string FDetailsText;
    std::unique_ptr<config::TIniFile> FConfig;
    // The built-in host's options for a press (the tests' setup applied).
    THostBridgeOptions HostOptions();
    // Phones paired and connected without adb.exe, kept while the window lives:
    // each press's built-in host looks for them.
    std::shared_ptr<TWirelessLink> FWireless;
    // Read once at start; the permission box is built from it.
    config::TPermissionCatalogue FCatalogue;
    bool FCatalogueDamageToSay = false;
    bool FAskingClose = false;
    const TToolLimits FLimits;
    int32_t FCountdown = 0;
    // Other starts' packages, given to OpenMorePackages once their sender has gone on.
    THandOverReceiver FHandOver{
        [this](const std::vector<std::string>& paths) { OpenMorePackages(paths); }};
};

// The window's client height without the list, and the list's panel under it.
inline constexpr int kMainClientHeight = 342;
inline constexpr int kListPanelHeight = 146;

// The application object as the program uses it: initialised, with the program's
// title and the error box's text rule.
inline constexpr char kApplicationTitle[] = "PomeluxAPK安装助手";
void PrepareApplication();

// The layout of the window: one table, read like the window description.
const ui::TFormDef& MainFormDef();
std::span<const ui::TControlDef> MainFormLayout();

// The window caption and the start hint, both naming the vendor's site.
std::string MainCaption();
std::string StartHint();

} // namespace app
