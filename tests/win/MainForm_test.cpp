// The real window, in-process: layout, start states, the three ways a package
// comes in, and loading it through the aapt.exe double.
#include "WinTest.h"

#include <richedit.h>

using wintest::Fixture;
using wintest::TWindowTest;
using wintest::WindowText;

namespace {

RECT RectInParent(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class MainFormTest : public TWindowTest {};

} // namespace

TEST_F(MainFormTest, WindowHasItsFixedSizePlaceAndNoMaximizeBox) {
    auto& form = Start(ExeCommand());
    RECT r;
    GetWindowRect(form.Handle(), &r);
    EXPECT_EQ(r.left, 421);
    EXPECT_EQ(r.top, 170);
    EXPECT_EQ(r.right - r.left, 583);
    EXPECT_EQ(r.bottom - r.top, 369);
    const LONG style = GetWindowLongW(form.Handle(), GWL_STYLE);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_EQ(WindowText(form.Handle()), app::MainCaption());
    EXPECT_EQ(app::MainCaption(), "PomeluxAPK安装助手V1.2 【www.pomelux.com】");

    // Dragging the frame snaps back to the one size.
    SetWindowPos(form.Handle(), nullptr, 0, 0, 800, 500, SWP_NOMOVE | SWP_NOZORDER);
    Pump(20);
    GetWindowRect(form.Handle(), &r);
    EXPECT_EQ(r.right - r.left, 583);
    EXPECT_EQ(r.bottom - r.top, 369);
}

TEST_F(MainFormTest, EveryControlStandsWhereTheLayoutPutsIt) {
    auto& form = Start(ExeCommand());
    ASSERT_EQ(form.Dpi(), 96);
    for (const ui::TControlDef& def : app::MainFormLayout()) {
        SCOPED_TRACE(def.name);
        ui::TControl* control = form.Find(def.name);
        ASSERT_NE(control, nullptr);
        const HWND expectedParent = def.parent ? form.Find(def.parent)->Handle() : form.Handle();
        EXPECT_EQ(GetParent(control->Handle()), expectedParent);
        const RECT r = RectInParent(control->Handle());
        EXPECT_EQ(r.left, def.left);
        EXPECT_EQ(r.top, def.top);
        if (!dynamic_cast<ui::TLabel*>(control)) { // labels size themselves to their text
            EXPECT_EQ(r.right - r.left, def.width);
            EXPECT_EQ(r.bottom - r.top, def.height);
        }
        if (def.kind != ui::TControlKind::RichEdit) {
            EXPECT_EQ(control->Text(), def.text);
        }
    }
    EXPECT_EQ(form.lblHintInfo->Text(), app::StartHint());
    EXPECT_EQ(form.lblDownHint->Text(), "点击下载驱动\u3000  ");
    EXPECT_FALSE(form.lblExit->Visible());
    EXPECT_FALSE(form.lblDownHint->Visible());
    EXPECT_EQ(form.lblGoMarket->FontColor(), ui::clMaroon);
    EXPECT_EQ(form.lblRemoveAndUninstall->FontColor(), ui::clBlack);
    EXPECT_EQ(form.lblExit->FontColor(), ui::clGreen);
    // The read-only fields read as text.
    EXPECT_TRUE(GetWindowLongW(form.txtAppName->Handle(), GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(GetWindowLongW(form.txtAppName->Handle(), GWL_STYLE) & WS_BORDER);
}

TEST_F(MainFormTest, StartWithoutArgumentShowsTheStartPanel) {
    auto& form = Start(ExeCommand());
    EXPECT_TRUE(form.PanelDefault->Visible());
    EXPECT_FALSE(form.PanelInstall->Visible());
    EXPECT_FALSE(form.btnInstall->Enabled());
    EXPECT_TRUE(form.btnOpenApk->Focused());
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clWindowText);
    EXPECT_TRUE(form.ckbIsClose->Checked());
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(MainFormTest, StartWithReadablePackageShowsItsInformation) {
    AaptAnswers("zh_label");
    const std::string apk = Fixture("apk/zh_label.apk");
    auto& form = Start(WithApk(apk));
    EXPECT_FALSE(form.PanelDefault->Visible());
    EXPECT_TRUE(form.PanelInstall->Visible());
    EXPECT_EQ(form.txtAppName->Text(), "番茄助手");
    EXPECT_EQ(form.txtAppVersion->Text(), "1.0 beta");
    EXPECT_EQ(form.txtSysRequest->Text(), "Android 2.2");
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.zhlabel");
    EXPECT_EQ(form.txtFileSize->Text(), "12.5 K"); // 12850 bytes
    EXPECT_EQ(form.lblHintInfo->Text(), "点击“安装”按钮进行安装...");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clWindowText);
    EXPECT_TRUE(form.ApkLoaded());
    EXPECT_TRUE(form.btnInstall->Enabled());
    EXPECT_TRUE(form.btnInstall->Focused());
    EXPECT_EQ(form.Permissions(),
              (base::TStringList{"android.permission.INTERNET",
                                 "android.permission.WRITE_EXTERNAL_STORAGE",
                                 "android.permission.CAMERA", "android.permission.INTERNET",
                                 "android.permission.READ_EXTERNAL_STORAGE"}));
    // aapt got the quoted tool path and the quoted package path.
    const auto log = doubles::LogLines("aapt");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "\"" + doubles::ToolPath("aapt") + "\" dump badging \"" + apk + "\"");
    // The icon replaced the placeholder: the one for a 72-pixel box is the 240-dpi
    // (hdpi) icon, 72 x 72.
    EXPECT_TRUE(form.imgShowIcon->PixelAt(71, 71).has_value());
    EXPECT_FALSE(form.imgShowIcon->PixelAt(72, 72).has_value());
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(MainFormTest, DamagedPackagesAreReportedInRed) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"empty output", [] { AaptPrints(""); }},
        {"error line",
         [] { AaptPrints("ERROR: dump failed because no AndroidManifest.xml found\r\n"); }},
        {"lower-case error line", [] { AaptPrints("error: bad\r\n"); }},
        {"tool missing", [] { ASSERT_TRUE(doubles::RemoveTool("aapt")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        c.arrange();
        auto& form = Start(WithApk(Fixture("apk/bare.apk")));
        EXPECT_EQ(form.lblHintInfo->Text(), "当前APK文件已损坏或者不完整，无法读取应用信息...");
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
        EXPECT_FALSE(form.ApkLoaded());
        EXPECT_FALSE(form.btnInstall->Enabled());
        EXPECT_EQ(form.txtAppName->Text(), "未知");
        EXPECT_EQ(form.txtFileSize->Text(), "8.3 K"); // the size is shown before the tool runs
    }
}

TEST_F(MainFormTest, AFirstLineWithABlankBeforeErrorIsAccepted) {
    AaptPrints(" ERROR: not at the start\r\npackage: name='x.y' versionName='2'\r\n");
    auto& form = Start(WithApk(Fixture("apk/bare.apk")));
    EXPECT_TRUE(form.ApkLoaded());
    EXPECT_EQ(form.txtPackageName->Text(), "x.y");
}

TEST_F(MainFormTest, AFileThatCannotBeOpenedGoesToTheErrorBox) {
    const std::string missing = Fixture("apk/does-not-exist.apk");
    auto& form = Start(WithApk(missing));
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].caption, "PomeluxAPK安装助手");
    EXPECT_EQ(Boxes[0].flags & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Boxes[0].text.rfind("Cannot open file \"" + missing + "\". ", 0), 0u)
        << Boxes[0].text;
    for (ui::TControl* field : {form.txtAppName, form.txtAppVersion, form.txtSysRequest,
                                form.txtFileSize, form.txtPackageName})
        EXPECT_EQ(field->Text(), "未知");
    EXPECT_FALSE(form.btnInstall->Enabled());
    EXPECT_TRUE(doubles::LogLines("aapt").empty()); // the tool never ran
}

TEST_F(MainFormTest, AReloadReplacesThePreviousPackage) {
    AaptAnswers("zh_label");
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    ASSERT_EQ(form.txtAppName->Text(), "番茄助手");
    AaptAnswers("literal");
    DialogAnswer = Fixture("apk/literal.apk");
    Click(form.btnOpenApk);
    Pump(20);
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.literal");
    EXPECT_EQ(form.txtAppName->Text(), "Literal Label 字面");
    EXPECT_EQ(form.txtAppVersion->Text(), "7.0-rc1");
    EXPECT_EQ(form.txtSysRequest->Text(), "Android 2.3");
    EXPECT_EQ(form.Permissions(), (base::TStringList{"android.permission.ACCESS_NETWORK_STATE"}));
    EXPECT_EQ(form.ApkFile(), *DialogAnswer);
}

TEST_F(MainFormTest, DropsAcceptOnlyApkNamesAndTakeTheFirstFile) {
    AaptAnswers("zh_label");
    auto& form = Start(ExeCommand());
    const std::string apk = Fixture("apk/zh_label.apk");

    Drop({Fixture("apk/APP.APK")}); // upper case passes the test; the file does not exist
    EXPECT_EQ(form.ApkFile(), Fixture("apk/APP.APK"));
    EXPECT_TRUE(form.PanelInstall->Visible());
    ASSERT_EQ(Boxes.size(), 1u); // cannot open it
    Boxes.clear();

    Drop({apk, Fixture("apk/bare.apk"), Fixture("apk/emoji.apk")});
    EXPECT_EQ(form.ApkFile(), apk);
    EXPECT_EQ(form.txtAppName->Text(), "番茄助手");

    for (const char* refused : {"apk/app.apk.bak", "apk/noextension", "apk/archive.zip"}) {
        SCOPED_TRACE(refused);
        form.lblHintInfo->SetFontColor(ui::clRed);
        Drop({Fixture(refused)});
        EXPECT_EQ(form.lblHintInfo->Text(), "只能选择APK文件，请重新选择！");
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clWindowText);
        EXPECT_EQ(form.ApkFile(), apk);
        EXPECT_EQ(form.txtAppName->Text(), "番茄助手");
        // The package shown stays whole, its permissions with it.
        EXPECT_NE(form.txtPermissionInfo->AllText().find("android.permission.CAMERA"),
                  std::string::npos);
        EXPECT_TRUE(form.btnInstall->Enabled());
    }
}

TEST_F(MainFormTest, DialogCancelChangesNothingAndOpenHidesTheDriverHint) {
    auto& form = Start(ExeCommand());
    DialogAnswer.reset();
    Click(form.btnSelApkFile);
    EXPECT_TRUE(form.PanelDefault->Visible());
    EXPECT_TRUE(form.ApkFile().empty());

    AaptPrints("");
    form.lblDownHint->SetVisible(true);
    DialogAnswer = Fixture("apk/bare.apk");
    Click(form.btnSelApkFile);
    EXPECT_TRUE(form.lblDownHint->Visible()); // the start button leaves the hint
    EXPECT_TRUE(form.PanelInstall->Visible());
    Click(form.btnOpenApk);
    EXPECT_FALSE(form.lblDownHint->Visible()); // the open button hides it, even for a damaged file
}

TEST_F(MainFormTest, AnErrorInAHandlerReachesTheErrorBoxAndTheWindowGoesOn) {
    auto& form = Start(ExeCommand());
    DialogAnswer = "Z:\\nowhere\\missing.apk";
    Click(form.btnOpenApk);
    ASSERT_EQ(Boxes.size(), 1u);
    // One sentence end: a full stop is added unless the system's reason already
    // ends in one (Wine's Chinese messages end in "。").
    const std::string& text = Boxes[0].text;
    EXPECT_TRUE(text.back() == '.' || text.ends_with("。")) << text;
    EXPECT_FALSE(text.ends_with("。.")) << text;
    // Still usable: a refused drop is handled as usual.
    Drop({"Z:\\x.txt"});
    EXPECT_EQ(form.lblHintInfo->Text(), "只能选择APK文件，请重新选择！");
}

TEST_F(MainFormTest, AnAdaptiveIconFillsTheBoxAndABrokenIconSaysWhy) {
    AaptAnswers("adaptive"); // icon='res/mipmap-anydpi-v26/ic_launcher.xml'
    auto& form = Start(WithApk(Fixture("apk/adaptive.apk")));
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(form.imgShowIcon->PixelAt(71, 71).has_value());
    EXPECT_FALSE(form.imgShowIcon->PixelAt(72, 72).has_value());
    const auto middle = form.imgShowIcon->PixelAt(36, 36);

    // The next package names an icon that is not in it: no box, the window's own
    // picture (never the package before's) with a tooltip that says why, and the
    // package reads as the output says.
    AaptPrints("package: name='com.example.broken' versionName='2.0'\r\n"
               "application: label='Broken' icon='res/drawable/missing.png'\r\n"
               "uses-permission: name='android.permission.CAMERA'\r\n");
    DialogAnswer = Fixture("apk/adaptive.apk");
    Click(form.btnOpenApk);
    EXPECT_TRUE(Boxes.empty());
    ASSERT_TRUE(middle.has_value());
    EXPECT_FALSE(form.imgShowIcon->PixelAt(36, 36).has_value());
    EXPECT_EQ(form.imgShowIcon->Hint(), "应用图标已损坏，无法显示");
    EXPECT_EQ(form.txtAppName->Text(), "Broken");
    EXPECT_EQ(form.txtPackageName->Text(), "com.example.broken");
    EXPECT_EQ(form.Permissions(), (base::TStringList{"android.permission.CAMERA"}));
    EXPECT_TRUE(form.ApkLoaded());
    EXPECT_TRUE(form.btnInstall->Enabled());
}

TEST_F(MainFormTest, ClosingDuringAPackageReadEndsTheReadAndTheWindow) {
    doubles::TScenario slow;
    slow.stdoutText = wintest::WithCrLf(wintest::ReadText(Fixture("apk/zh_label.badging.txt")));
    slow.sleepMs = 800;
    ASSERT_TRUE(doubles::SetScenario("aapt", "dump", slow));
    auto& form = Start(ExeCommand());
    const HWND hwnd = form.Handle();
    static HWND target = nullptr;
    target = hwnd;
    // The user closes the window while aapt still reads the dropped package.
    const UINT_PTR id = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        SendMessageW(target, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(target)); // not yet: the load still unwinds
    });
    Drop({Fixture("apk/zh_label.apk")});
    KillTimer(nullptr, id);
    // The read was abandoned (aapt ended, nothing of its output shown), then
    // the close went ahead.
    EXPECT_EQ(form.txtAppName->Text(), "未知");
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }, 3000));
    EXPECT_EQ(form.Config(), nullptr);
}

#ifdef POMELUX_OWN_AAPT
// With the aapt.exe that the release ships, and no Android SDK, every fixture
// package shows what Debian's aapt output says of it.
TEST_F(MainFormTest, OurOwnAaptShowsEveryFixturePackage) {
    ASSERT_TRUE(UseOwnAapt());
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(win::Wide(Fixture("apk\\*.apk")).c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int packages = 0;
    do {
        const std::string name = win::Narrow(fd.cFileName);
        const std::string stem = name.substr(0, name.size() - 4);
        SCOPED_TRACE(stem);
        const std::string expected = wintest::ReadText(Fixture("apk/" + stem + ".badging.txt"));
        const apk::TPackageFields want =
            apk::ParseBadging(base::SplitString(expected, "\n")).fields;
        auto& form = Start(WithApk(Fixture("apk/" + name)));
        EXPECT_TRUE(form.ApkLoaded());
        EXPECT_EQ(form.txtPackageName->Text(), want.packageName.value_or("未知"));
        EXPECT_EQ(form.txtAppVersion->Text(), want.versionName.value_or("未知"));
        EXPECT_EQ(form.txtSysRequest->Text(),
                  want.minSdk ? apk::SdkLevelToName(*want.minSdk) : "未知");
        EXPECT_EQ(form.txtAppName->Text(), want.appName.value_or("未知"));
        CloseForm();
        ++packages;
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    EXPECT_GE(packages, 6);
    RestoreAaptDouble();
}

// A resource table in the encodings of Android 14 and 15 (compact entries, 16-bit
// offsets) opens like any other; an archive with a file glued in front of it, which
// the phone refuses, is said to be tampered with and cannot be installed.
TEST_F(MainFormTest, OurOwnAaptReadsCurrentTablesAndRefusesTamperedArchives) {
    ASSERT_TRUE(UseOwnAapt());
    {
        auto& form = Start(WithApk(Fixture("apk/modern/modern.apk")));
        EXPECT_EQ(form.txtAppName->Text(), "WebP Icons");
        EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.iconwebp");
        EXPECT_EQ(form.txtAppVersion->Text(), "1.0");
        EXPECT_EQ(form.txtSysRequest->Text(), "Android 5.0");
        EXPECT_EQ(form.Permissions(),
                  (base::TStringList{"android.permission.INTERNET", "android.permission.CAMERA"}));
        EXPECT_TRUE(form.imgShowIcon->PixelAt(71, 71).has_value());
        EXPECT_EQ(form.imgShowIcon->Hint(), "");
        EXPECT_EQ(form.lblHintInfo->Text(), "点击“安装”按钮进行安装...");
        EXPECT_TRUE(form.btnInstall->Enabled());
        CloseForm();
    }
    {
        auto& form = Start(WithApk(Fixture("apk/refused/glued_front.apk")));
        EXPECT_EQ(form.lblHintInfo->Text(), "安装包结构异常，可能被人改动过，手机会拒绝安装它！");
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
        EXPECT_FALSE(form.ApkLoaded());
        EXPECT_FALSE(form.btnInstall->Enabled());
        EXPECT_EQ(form.txtAppName->Text(), "未知");
        CloseForm();
    }
    RestoreAaptDouble();
}
#endif
