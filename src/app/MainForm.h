#pragma once
// The program's one window and all its state.
#include "apk/Badging.h"
#include "app/Status.h"
#include "app/ToolRunState.h"
#include "base/SplitString.h"
#include "config/IniFile.h"
#include "shell/WebAddresses.h"
#include "ui/Form.h"

#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace app {

class TfrmMain : public ui::TForm {
  public:
    // The command line is the process's own (GetCommandLineW) in the program.
    explicit TfrmMain(const std::string& commandLine);
    ~TfrmMain() override;

    // Creates the window and runs the creation sequence (the window is not shown yet).
    void CreateForm();

    // State, readable by tests.
    const std::string& ApkFile() const { return FApkFile; }
    const std::string& PackageName() const { return FPackageName; }
    const base::TStringList& Permissions() const { return FPermissions; }
    bool ApkLoaded() const { return FApkLoaded; }
    int32_t Countdown() const { return FCountdown; }
    config::TIniFile* Config() const { return FConfig.get(); }
    ui::TTimer& ExitTimer() { return *TimerExit; }

    // Event handlers, bound to the controls by name in the constructor.
    void btnSelApkFileClick();
    void btnOpenApkClick();
    void btnInstallClick();
    void btnCloseClick();
    void ckbIsCloseClick();
    void lblExitClick();
    void TimerExitTimer();
    void lblHelpClick();
    void lblGoMarketClick();
    void lblDownDriverClick();
    void lblCheckUpdateClick();
    void lblDownHintClick();
    void WMDropFiles(HDROP drop);

    // The controls.
    ui::TControl *PanelDefault{}, *GBoxInfo{}, *btnSelApkFile{}, *PanelInstall{}, *GroupBoxBasic{};
    ui::TImage *Image2{}, *imgShowIcon{}, *Image1{};
    ui::TControl *Label1{}, *Label2{}, *Label3{}, *Label4{}, *Label5{};
    ui::TControl *lblAppName{}, *lblAppVersion{}, *lblSysRequest{}, *lblFileSize{},
        *lblPackageName{};
    ui::TControl* GroupBoxPermission{};
    ui::TRichEdit* txtPermissionInfo{};
    ui::TControl *PanelStatus{}, *GroupBox1{}, *lblHintInfo{}, *lblExit{}, *lblDownHint{};
    ui::TControl *PanelBtn{}, *lblGoMarket{}, *lblDownDriver{}, *lblCheckUpdate{}, *lblHelp{};
    ui::TControl *btnInstall{}, *btnOpenApk{}, *btnClose{};
    ui::TCheckBox* ckbIsClose{};
    std::unique_ptr<ui::TOpenDialog> OpenDialogApk;
    std::unique_ptr<ui::TTimer> TimerExit;

  protected:
    void FormCreate() override;
    void FormShow() override;
    void FormResize() override;
    void FormClose() override;
    bool CanCloseNow() override;

  private:
    void BindControls();
    void LoadApkInfo(const std::string& path);
    void ShowFileSize(const std::string& path);
    void LoadApkIcon(const std::string& archive, const std::string& member);
    void ShowPermissions();
    void AppendPermission(const std::string& name);
    void ChooseWithDialog(bool hideDriverHint);
    void ShowPackage(const std::string& path, const apk::TBadging& badging);
    void ShowFields(const apk::TPackageFields& fields);
    void SetStatus(TStatusKind kind);
    bool PhoneAttached();
    install::TInstallVerdict InstallOnPhone(const std::string& apkFile);
    void StartCountdown();
    void OpenPage(shell::TPage page);
    std::string ToolFolder() const;

    // The re-entrancy rules of tool runs (they pump the window's messages).
    TToolRunState FToolRuns;
    const std::optional<std::string> FApkArgument; // from the command line
    std::string FApkFile;
    std::string FPackageName;
    std::unique_ptr<config::TIniFile> FConfig;
    base::TStringList FPermissions;
    int32_t FCountdown = 0;
    bool FApkLoaded = false;
};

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
