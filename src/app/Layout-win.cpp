// The window, control by control, as the user sees it at 96 dpi.
#include "app/MainForm.h"
#include "app/Resources.h"
#include "base/Version.h"
#include "shell/Association.h"
#include "shell/WebAddresses.h"

#include <oleacc.h>

#include <array>
#include <stdexcept>

namespace app {

using ui::TControlKind;
using K = TControlKind;

std::string MainCaption() {
    return "PomeluxAPK安装助手V" POMELUX_VERSION " 【" + std::string(shell::kVendorHost) + "】";
}

std::string StartHint() {
    return "可以将APK文件拖到本窗口上进行安装，更多Android下载请访问Pomelux(" +
           std::string(shell::kVendorHost) + ")";
}

namespace {

// The window's own font; a control with face nullptr uses it.
constexpr ui::TFontDef kFormFont{"MS Sans Serif", 11, ui::clWindowText, DEFAULT_CHARSET, false};
constexpr ui::TFontDef kInherit{};
constexpr ui::TFontDef kSong12{"宋体", 12, ui::clWindowText, GB2312_CHARSET, false};
constexpr ui::TFontDef kSong13Maroon{"宋体", 13, ui::clMaroon, GB2312_CHARSET, false};
constexpr ui::TFontDef kSong13Black{"宋体", 13, ui::clBlack, GB2312_CHARSET, false};
constexpr ui::TFontDef kSans11Green{"MS Sans Serif", 11, ui::clGreen, DEFAULT_CHARSET, false};
constexpr ui::TFontDef kSans11Link{"MS Sans Serif", 11, ui::clMaroon, DEFAULT_CHARSET, false};
constexpr ui::TFontDef kSong12Link{"宋体", 12, ui::clMaroon, GB2312_CHARSET, false};
constexpr ui::TFontDef kRichFont{"MS Sans Serif", 11, ui::clWindowText, GB2312_CHARSET, false};

const std::string& HintText() {
    static const std::string text = StartHint();
    return text;
}

const std::string& CaptionText() {
    static const std::string text = MainCaption();
    return text;
}

} // namespace

const ui::TFormDef& MainFormDef() {
    static const ui::TFormDef def{"TfrmMain", CaptionText().c_str(), 421, 170, 583, 369, kFormFont,
                                  kIconMain};
    return def;
}

std::span<const ui::TControlDef> MainFormLayout() {
    // name, kind, parent, left, top, width, height, text, font, visible, tab order, picture,
    // stretch
    // Tab goes as the window reads, top to bottom: the package's fields, the status
    // line's links, then the buttons left of the links; the access keys are the
    // letters in brackets (Alt+I installs).
    static const std::array<ui::TControlDef, 44> layout{{
        {"PanelDefault", K::Panel, nullptr, 0, 0, 575, 251, "", kInherit, true, 0},
        {"GBoxInfo", K::GroupBox, "PanelDefault", 8, 0, 553, 241, "", kInherit, true, 0},
        {"Image2", K::Image, "GBoxInfo", 216, 16, 128, 128, "", kInherit, true, -1, kPictureStart,
         true},
        {"btnSelApkFile", K::Button, "GBoxInfo", 165, 152, 225, 41, "选择APK文件进行安装(&S)",
         kInherit, true, 0},

        {"PanelInstall", K::Panel, nullptr, 0, 0, 575, 251, "", kInherit, true, 1},
        {"GroupBoxBasic", K::GroupBox, "PanelInstall", 8, 8, 257, 213, "基本信息", kInherit, true,
         0},
        {"imgShowIcon", K::Image, "GroupBoxBasic", 64, 12, 72, 72, "", kInherit, true, -1,
         kPicturePlaceholder, false},
        {"Label1", K::Label, "GroupBoxBasic", 19, 89, 60, 13, "应用名称：", kInherit, true, -1},
        {"Label2", K::Label, "GroupBoxBasic", 19, 113, 60, 13, "应用版本：", kInherit, true, -1},
        {"Label3", K::Label, "GroupBoxBasic", 19, 137, 60, 13, "系统要求：", kInherit, true, -1},
        {"Label4", K::Label, "GroupBoxBasic", 19, 161, 60, 13, "应用大小：", kInherit, true, -1},
        {"Label5", K::Label, "GroupBoxBasic", 19, 185, 60, 13, "应用包名：", kInherit, true, -1},
        {"lblAppName", K::Edit, "GroupBoxBasic", 88, 88, 161, 21, "未知", kInherit, true, 0},
        {"lblAppVersion", K::Edit, "GroupBoxBasic", 88, 112, 161, 21, "未知", kInherit, true, 1},
        {"lblSysRequest", K::Edit, "GroupBoxBasic", 88, 136, 161, 21, "未知", kInherit, true, 2},
        {"lblFileSize", K::Edit, "GroupBoxBasic", 88, 160, 161, 21, "未知", kInherit, true, 3},
        {"lblPackageName", K::Edit, "GroupBoxBasic", 88, 184, 161, 21, "未知", kInherit, true, 4},
        {"GroupBoxPermission", K::GroupBox, "PanelInstall", 280, 8, 281, 213, "权限描述", kInherit,
         true, 1},
        {"txtPermissionInfo", K::RichEdit, "GroupBoxPermission", 16, 20, 249, 182, "", kRichFont,
         true, 0},

        {"PanelStatus", K::Panel, nullptr, 0, 251, 575, 40, "", kInherit, true, 2},
        {"GroupBox1", K::GroupBox, "PanelStatus", 8, 0, 553, 40, "", kInherit, true, 0},
        {"Image1", K::Image, "GroupBox1", 3, 7, 32, 32, "", kInherit, true, -1, kPictureStatus,
         true},
        {"lblHintInfo", K::Label, "GroupBox1", 41, 16, 498, 12, HintText().c_str(), kSong12, true,
         -1},
        {"lblExit", K::Label, "GroupBox1", 38, 16, 273, 13,
         "程序安装成功！窗口将在(5)秒后自动退出!(点击取消)", kSans11Green, false, 3},
        {"lblDownHint", K::LinkLabel, "GroupBox1", 458, 16, 90, 13, "点击下载驱动　  ",
         kSans11Green, false, 2, 0, false, ui::clRed},

        {"PanelBtn", K::Panel, nullptr, 0, 291, 575, 51, "", kInherit, true, 3},
        {"lblGoMarket", K::LinkLabel, "PanelBtn", 2, 12, 104, 13, "【Pomelux市场】", kSong13Maroon,
         true, 4, 0, false, ui::clGreen},
        {"lblDownDriver", K::LinkLabel, "PanelBtn", 101, 12, 104, 13, "【下载手机驱动】",
         kSong13Maroon, true, 5, 0, false, ui::clGreen},
        {"lblCheckUpdate", K::LinkLabel, "PanelBtn", 200, 12, 117, 13, "【程序更新及帮助】",
         kSong13Maroon, true, 6, 0, false, ui::clGreen},
        {"lblHelp", K::LinkLabel, "PanelBtn", 153, 33, 164, 13, "【取消APK关联卸载本程序】",
         kSong13Black, true, 7, 0, false, ui::clRed},
        {"btnInstall", K::Button, "PanelBtn", 326, 8, 72, 36, "安装(&I)", kInherit, true, 0},
        {"btnOpenApk", K::Button, "PanelBtn", 407, 8, 72, 36, "打开APK(&O)", kInherit, true, 1},
        {"btnClose", K::Button, "PanelBtn", 488, 8, 72, 36, "关闭(&C)", kInherit, true, 2},
        {"ckbIsClose", K::CheckBox, "PanelBtn", 8, 31, 145, 17, "安装成功后关闭本窗口", kSong12,
         true, 3},

        // Added after the others, so that the controls before keep their numbers.
        // The status line's links after an answer from the phone, at the panel's
        // right end: the remedy, and the full text.
        {"lblRemedy", K::Label, "GroupBox1", 404, 16, 96, 13, "", kSans11Link, false, 0},
        {"lblDetails", K::Label, "GroupBox1", 508, 16, 40, 13, "详情", kSans11Link, false, 1},
        // Who signed the package, under both boxes across the panel; the whole
        // certificate is its tooltip.
        {"Label6", K::Label, "PanelInstall", 27, 230, 60, 13, "签　　名：", kInherit, true, -1},
        {"lblSignature", K::Edit, "PanelInstall", 96, 226, 465, 21, "未知", kInherit, true, 2},
        // The packages of several apps opened together, under the buttons; shown
        // only then, the window growing by its height.
        {"PanelList", K::Panel, nullptr, 0, kMainClientHeight, 575, kListPanelHeight, "", kInherit,
         false, 4},
        {"lvPackages", K::ListView, "PanelList", 8, 2, 472, kListPanelHeight - 8, "", kInherit,
         true, 0},
        {"btnInstallAll", K::Button, "PanelList", 488, 2, 72, 36, "安装全部(&A)", kInherit, true,
         1},
        // Under the start button while another program holds the user's choice for
        // the package types: a click opens Windows' own choice of the default.
        {"lblDefaultApp", K::LinkLabel, "GBoxInfo", 132, 208, 290, 13,
         shell::kForeignDefaultText.data(), kSong12Link, false, 1, 0, false, ui::clRed},
        // Phones without a cable (Android 11 and later): opens the "无线连接" window.
        // Below the default-program link, which shows only now and then.
        {"lblWireless", K::LinkLabel, "GBoxInfo", 228, 224, 104, 13, "【无线连接手机】",
         kSong13Maroon, true, -1, 0, false, ui::clGreen},
        // The same window from a package's: beside its icon, so a phone without a
        // cable can be added before "安装" is pressed.
        {"lblWirelessInstall", K::LinkLabel, "GroupBoxBasic", 146, 66, 104, 13, "【无线连接手机】",
         kSong13Maroon, true, -1, 0, false, ui::clGreen},
    }};
    return layout;
}

namespace {

// Which layout row each control member of the window is: the members are found
// by name once, after the window is made. The rows keep the names the window's
// controls have always carried (read from outside the program, too); the members
// say what each control is.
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
    {"lblAppName", &TfrmMain::txtAppName},
    {"lblAppVersion", &TfrmMain::txtAppVersion},
    {"lblSysRequest", &TfrmMain::txtSysRequest},
    {"lblFileSize", &TfrmMain::txtFileSize},
    {"lblPackageName", &TfrmMain::txtPackageName},
    {"Label6", &TfrmMain::Label6},
    {"lblSignature", &TfrmMain::txtSignature},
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
    {"lblHelp", &TfrmMain::lblRemoveAndUninstall},
    {"btnInstall", &TfrmMain::btnInstall},
    {"btnOpenApk", &TfrmMain::btnOpenApk},
    {"btnClose", &TfrmMain::btnClose},
    {"PanelList", &TfrmMain::PanelList},
    {"btnInstallAll", &TfrmMain::btnInstallAll},
    {"lblDefaultApp", &TfrmMain::lblDefaultApp},
};
constexpr TBinding<ui::TListView> kListViews[] = {{"lvPackages", &TfrmMain::lvPackages}};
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

// What a screen reader says of the controls whose own text does not say it: each
// field by its label (then its text as the value: "应用名称：番茄助手"), the icon by
// the app it shows.
void TfrmMain::NameControls() {
    const std::pair<ui::TControl*, ui::TControl*> fields[] = {
        {txtAppName, Label1},
        {txtAppVersion, Label2},
        {txtSysRequest, Label3},
        {txtFileSize, Label4},
        {txtPackageName, Label5},
        {txtSignature, Label6},
        {txtPermissionInfo, GroupBoxPermission},
    };
    for (const auto& [field, label] : fields)
        field->SetAccessible({[label = label] { return label->Text(); }, ROLE_SYSTEM_TEXT,
                              field != txtPermissionInfo});
    imgShowIcon->SetAccessible({[this] {
                                    const std::string name = txtAppName->Text();
                                    return name.empty() || name == "未知" ? std::string("应用图标")
                                                                          : "应用图标：" + name;
                                },
                                ROLE_SYSTEM_GRAPHIC});
    Image2->SetAccessible({[] { return std::string(kApplicationTitle); }, ROLE_SYSTEM_GRAPHIC});
    lvPackages->SetAccessible({[] { return std::string("应用列表"); }});
}

void TfrmMain::FindControls() {
    Bind(*this, kControls);
    Bind(*this, kImages);
    Bind(*this, kRichEdits);
    Bind(*this, kCheckBoxes);
    Bind(*this, kListViews);
}

} // namespace app
