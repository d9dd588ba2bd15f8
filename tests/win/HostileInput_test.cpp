// The window against tools that hang or answer oddly and against files that
// are not what they should be: closing while a tool runs, the time limits,
// the start-up while aapt.exe is slow, NULs in adb's answer, many permission
// lines, a damaged PermissionInfo.cfg, names that lie and a window that must
// never show two packages at once.
#include "WinTest.h"

#include "base/ScopeExit.h"

#include <psapi.h>

#include <string>
#include <tuple>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

constexpr char kDeviceList[] = "List of devices attached\r\n0123456789ABCDEF\tdevice\r\n\r\n";
constexpr char kReading[] = "正在读取APK信息…";
constexpr char kDamaged[] = "当前APK文件已损坏或者不完整，无法读取应用信息...";

void AdbAnswers(const std::string& key, const std::string& out, unsigned sleepMs = 0,
                bool hang = false) {
    doubles::TScenario s;
    s.stdoutText = out;
    s.sleepMs = sleepMs;
    s.hang = hang;
    ASSERT_TRUE(doubles::SetScenario("adb", key, s));
}

// A literal's bytes, NULs included.
template <size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the action once, after the given time, from inside whatever message
// loop is running then (the one of a tool run).
void After(unsigned ms, std::function<void()> action) {
    static std::function<void()> pending;
    pending = std::move(action);
    SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        if (pending) {
            auto run = std::move(pending);
            pending = nullptr;
            run();
        }
    });
}

// Runs the action once, as soon as adb's log shows the installation started.
void WhenInstallStarts(std::function<void()> action) {
    static std::function<void()> pending;
    pending = std::move(action);
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
        for (const std::string& line : doubles::LogLines("adb"))
            if (line.find(" install ") != std::string::npos && pending) {
                KillTimer(nullptr, timer);
                auto run = std::move(pending);
                pending = nullptr;
                run();
                return;
            }
    });
}

class HostileInputTest : public TWindowTest {
  protected:
    void TearDown() override {
        app::TfrmMain::SetToolLimits({});
        TWindowTest::TearDown();
    }

    app::TfrmMain& StartWith(const std::string& apk) {
        AaptAnswers("zh_label");
        auto& form = Start(WithApk(apk));
        EXPECT_TRUE(form.btnInstall->Enabled());
        form.ckbIsClose->SetChecked(false);
        return form;
    }

    // A copy of the fixture under a Chinese name: installed through a temporary copy.
    static std::string ChineseCopy() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::string folder = win::Narrow(temp) + "关闭测试\\";
        CreateDirectoryW(win::Wide(folder).c_str(), nullptr);
        const std::string path = folder + "番茄助手.apk";
        CopyFileW(win::Wide(Fixture("apk/zh_label.apk")).c_str(), win::Wide(path).c_str(), FALSE);
        return path;
    }

    // The temporary copy adb was given, from its log.
    static std::string InstalledPath() {
        for (const std::string& line : doubles::LogLines("adb")) {
            const std::string marker = "install -r \"";
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                return line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
        }
        return {};
    }
};

} // namespace

// An icon as heavy as its budget allows (400 paths over the whole icon, each with a
// 64-stop gradient): the name, the permissions and the ready status are there before
// it is drawn, and "关闭" while it is drawn ends the drawing and closes the window.
TEST_F(HostileInputTest, TheFieldsComeBeforeAHeavyIconAndCloseEndsItsDrawing) {
    AaptAnswers("budget/heavy");
    struct TSeen {
        bool ready = false, named = false, listed = false, iconDrawn = false;
    };
    static TSeen seen;
    static app::TfrmMain* form = nullptr;
    seen = {};
    Form = std::make_unique<app::TfrmMain>(WithApk(Fixture("apk/budget/heavy.apk")));
    form = Form.get();
    Form->CreateForm();
    // Probed from the window's own message passes: the first time the status says the
    // package is ready, what else is on the window, and then the close button.
    const UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
        if (form == nullptr || seen.ready || !IsWindow(form->Handle()) ||
            form->lblHintInfo->Text() != "点击“安装”按钮进行安装...")
            return;
        seen.ready = true;
        seen.named = form->txtAppName->Text() == "Budget heavy";
        seen.listed = form->txtPermissionInfo->AllText().find("android.permission.INTERNET") !=
                      std::string::npos;
        seen.iconDrawn = form->imgShowIcon->PixelAt(36, 36).has_value();
        form->btnCloseClick();
    });
    const HWND window = Form->Handle();
    Form->Show();
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
    KillTimer(nullptr, id);
    form = nullptr;
    EXPECT_TRUE(seen.ready);
    EXPECT_TRUE(seen.named);
    EXPECT_TRUE(seen.listed);
    EXPECT_FALSE(seen.iconDrawn);
    EXPECT_TRUE(Boxes.empty());
    ui::Application().ClearTerminated();
}

TEST_F(HostileInputTest, ACloseDuringTheDeviceCheckEndsItAndInstallsNothing) {
    for (const bool closeButton : {false, true}) {
        SCOPED_TRACE(closeButton ? "关闭 button" : "close box");
        Restart();
        AdbAnswers("devices", kDeviceList, 60000);
        AdbAnswers("install", "Success\r\n");
        auto& form = StartWith(Fixture("apk/zh_label.apk"));
        const HWND window = form.Handle();
        After(400, [&form, closeButton] {
            if (closeButton)
                form.btnCloseClick();
            else
                PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
        });
        Click(form.btnInstall);
        // The check came back without a phone list: adb's child was ended.
        EXPECT_EQ(doubles::RunningCopies("adb.exe"), 0);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 3000));
        // The close may come before adb has even written its log line.
        const auto log = doubles::LogLines("adb");
        EXPECT_LE(log.size(), 1u);
        for (const std::string& line : log)
            EXPECT_EQ(line.find(" install "), std::string::npos) << line;
        EXPECT_TRUE(Boxes.empty());
    }
}

TEST_F(HostileInputTest, YesDuringAHungInstallationEndsAdbRemovesTheCopyAndCloses) {
    const std::string apk = ChineseCopy();
    AdbAnswers("devices", kDeviceList);
    AdbAnswers("install", "", 0, true);
    auto& form = StartWith(apk);
    const HWND window = form.Handle();
    BoxAnswer = IDYES;
    WhenInstallStarts([window] { PostMessageW(window, WM_CLOSE, 0, 0); });
    Click(form.btnInstall);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, "正在安装，确定要退出吗？");
    EXPECT_EQ(Boxes[0].flags & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(Boxes[0].flags & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON2));
    EXPECT_EQ(doubles::RunningCopies("adb.exe"), 0);
    const std::string copy = InstalledPath();
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy, apk);
    EXPECT_FALSE(Exists(copy));
    EXPECT_TRUE(Exists(apk));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 3000));
}

TEST_F(HostileInputTest, NoDuringAnInstallationKeepsItGoing) {
    AdbAnswers("devices", kDeviceList);
    AdbAnswers("install", "Success\r\n", 1500);
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    BoxAnswer = IDNO;
    WhenInstallStarts([&form] { PostMessageW(form.Handle(), WM_CLOSE, 0, 0); });
    Click(form.btnInstall);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clGreen);
    Pump(200);
    EXPECT_TRUE(IsWindow(form.Handle()));
}

TEST_F(HostileInputTest, TheWindowShowsWhileASlowAaptReads) {
    doubles::TScenario s;
    s.stdoutText = wintest::WithCrLf(wintest::ReadText(Fixture("apk/zh_label.badging.txt")));
    s.sleepMs = 1500;
    ASSERT_TRUE(doubles::SetScenario("aapt", "dump", s));
    bool sawReading = false;
    Form = std::make_unique<app::TfrmMain>(WithApk(Fixture("apk/zh_label.apk")));
    Form->CreateForm();
    Form->Show();
    const HWND window = Form->Handle();
    // Probed from inside the tool run: aapt.exe has started and not answered.
    static std::function<void()>* probe = nullptr;
    std::function<void()> check = [&] {
        sawReading |= !doubles::LogLines("aapt").empty() && IsWindowVisible(window) &&
                      Form->lblHintInfo->Text() == kReading && !Form->ApkLoaded();
    };
    probe = &check;
    const UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        if (probe)
            (*probe)();
    });
    EXPECT_TRUE(PumpUntil([&] { return Form->ApkLoaded(); }, 10000));
    KillTimer(nullptr, id);
    probe = nullptr;
    EXPECT_TRUE(sawReading);
    EXPECT_EQ(Form->txtAppName->Text(), "番茄助手");
    EXPECT_EQ(Form->lblHintInfo->Text(), "点击“安装”按钮进行安装...");
    EXPECT_TRUE(Form->btnInstall->Focused());
}

TEST_F(HostileInputTest, AnAaptPastItsLimitMeansADamagedPackage) {
    app::TfrmMain::SetToolLimits({.aaptMs = 800, .devicesMs = 30000});
    doubles::TScenario s;
    s.hang = true;
    ASSERT_TRUE(doubles::SetScenario("aapt", "dump", s));
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    EXPECT_TRUE(PumpUntil([&] { return form.lblHintInfo->Text() == kDamaged; }, 10000));
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_FALSE(form.btnInstall->Enabled());
    EXPECT_EQ(doubles::RunningCopies("aapt.exe"), 0);
}

TEST_F(HostileInputTest, ADeviceListPastItsLimitMeansNoPhoneAndSaysAdbDidNotAnswer) {
    app::TfrmMain::SetToolLimits({.aaptMs = 60000, .devicesMs = 800});
    AdbAnswers("devices", kDeviceList, 0, true);
    AdbAnswers("install", "Success\r\n");
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    Click(form.btnInstall);
    EXPECT_NE(form.lblHintInfo->Text().find("adb 没有响应"), std::string::npos);
    EXPECT_NE(form.lblHintInfo->Text().find("请重新插拔手机"), std::string::npos);
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_TRUE(form.lblDownHint->Visible());
    EXPECT_EQ(doubles::LogLines("adb").size(), 1u);
    EXPECT_EQ(doubles::RunningCopies("adb.exe"), 0);
}

TEST_F(HostileInputTest, ANulInAdbsAnswerDoesNotHideTheSuccessAfterIt) {
    AdbAnswers("devices", kDeviceList);
    AdbAnswers("install", Bytes("Performing Streamed Install\r\n\0\r\nSuccess\r\n"));
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clGreen);
}

TEST_F(HostileInputTest, AThousandfoldRepeatedPermissionIsShownOnce) {
    // A catalogue that knows one of them (UTF-8 with its mark).
    ASSERT_TRUE(wintest::WriteText(
        wintest::ConfigPath(), "\xEF\xBB\xBF[android.permission.CAMERA]\r\nTitle=拍照片和录像\r\n"
                               "Level=1\r\nDescription=使用相机\r\n"));
    const std::string badging = wintest::ReadText(Fixture("apk/zh_label.badging.txt"));
    const size_t afterPackageLine = badging.find('\n') + 1;
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "uses-permission: name='android.permission.CAMERA'\n"
                "uses-permission: name='com.example.permission.OWN'\n";
    AaptPrints(wintest::WithCrLf(badging.substr(0, afterPackageLine) + many +
                                 badging.substr(afterPackageLine)));
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }, 60000));
    const std::string text = form.txtPermissionInfo->AllText();
    const auto count = [&text](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("拍照片和录像"), 1u);
    EXPECT_EQ(count("com.example.permission.OWN"), 1u);
    // The fixture's own permissions, unknown to this catalogue, each once.
    EXPECT_EQ(count("android.permission.INTERNET"), 1u);
    EXPECT_EQ(count("其他权限（本程序暂无说明）"), 1u);
}

// The box of a package with thousands of permissions is emptied for the next one as
// a new window in the old one's place: same number, place, tab position and visibility.
TEST_F(HostileInputTest, ALongPermissionListMakesWayForTheNextPackage) {
    const std::string badging = wintest::ReadText(Fixture("apk/zh_label.badging.txt"));
    const size_t afterPackageLine = badging.find('\n') + 1;
    std::string many;
    for (int i = 0; i < 1500; ++i)
        many += "uses-permission: name='com.example.permission.MANY_" + std::to_string(i) + "'\n";
    AaptPrints(wintest::WithCrLf(badging.substr(0, afterPackageLine) + many +
                                 badging.substr(afterPackageLine)));
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }, 60000));
    ASSERT_NE(form.txtPermissionInfo->AllText().find("MANY_1499"), std::string::npos);
    const auto place = [](HWND box) {
        RECT r{};
        GetWindowRect(box, &r);
        return std::make_tuple(GetDlgCtrlID(box), r.left, r.top, r.right, r.bottom,
                               GetWindow(box, GW_HWNDPREV), IsWindowVisible(box) != FALSE);
    };
    const auto before = place(form.txtPermissionInfo->Handle());

    AaptAnswers("zh_label");
    Drop({Fixture("apk/zh_label.apk")});
    const std::string text = form.txtPermissionInfo->AllText();
    EXPECT_EQ(text.find("MANY_"), std::string::npos);
    EXPECT_NE(text.find("android.permission.INTERNET"), std::string::npos);
    EXPECT_EQ(place(form.txtPermissionInfo->Handle()), before);
}

TEST_F(HostileInputTest, ADamagedCatalogueIsSaidOnceAndNeverWritten) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16", Bytes("\xFF\xFE[\0a\0]\0\r\0\n\0T\0i\0t\0l\0e\0=\0x\0")},
        {"NULs", std::string(4096, '\0')},
        {"garbage", "\x8F\x01\xFE\xFF\x7F random bytes, no section at all \x81\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        ASSERT_TRUE(wintest::WriteText(wintest::ConfigPath(), c.bytes));
        auto& form = StartWith(Fixture("apk/zh_label.apk"));
        // StartWith unticked the box, which writes the setting when it may.
        EXPECT_EQ(form.lblHintInfo->Text(), config::kCatalogueDamagedText);
        EXPECT_EQ(wintest::ReadText(wintest::ConfigPath()), c.bytes);
        // The permissions are still listed, by name.
        EXPECT_NE(form.txtPermissionInfo->AllText().find("android.permission.CAMERA"),
                  std::string::npos);
        // Said once: the next package shows the usual status.
        AaptAnswers("zh_label");
        Drop({Fixture("apk/zh_label.apk")});
        EXPECT_EQ(form.lblHintInfo->Text(), "点击“安装”按钮进行安装...");
        Click(form.ckbIsClose);
        EXPECT_EQ(wintest::ReadText(wintest::ConfigPath()), c.bytes);
    }
}

namespace {

// The process's private memory now, in bytes.
std::size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    K32GetProcessMemoryInfo(GetCurrentProcess(),
                            reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof(counters));
    return counters.PrivateUsage;
}

constexpr char kOverride[] = "\xE2\x80\xAE"; // U+202E in UTF-8

std::vector<ui::TControl*> Fields(app::TfrmMain& form) {
    return {form.txtAppName, form.txtAppVersion, form.txtSysRequest, form.txtFileSize,
            form.txtPackageName};
}

} // namespace

// One unbroken permission name of 100,000 letters, read by the release's aapt.exe:
// the fields come, the box shows a few hundred letters of it, the whole name stays
// in what the package asks for, and the window's memory stays near where it was.
TEST_F(HostileInputTest, AHundredThousandLetterPermissionIsShownCut) {
    bool ownAapt = UseOwnAapt();
    ASSERT_TRUE(ownAapt);
    const auto restore = base::ScopeExit([&ownAapt] {
        if (ownAapt)
            RestoreAaptDouble();
    });
    const std::size_t before = PrivateBytes();
    auto& form = Start(WithApk(Fixture("apk/hostile/text_permission.apk")));
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }, 60000));
    EXPECT_EQ(form.txtAppName->Text(), "Long permission");
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.text_permission");
    EXPECT_EQ(form.lblHintInfo->Text(), "点击“安装”按钮进行安装...");
    const std::string box = form.txtPermissionInfo->AllText();
    EXPECT_NE(box.find("android.permission.INTERNET"), std::string::npos);
    EXPECT_NE(box.find(std::string(300, 'A') + "…"), std::string::npos);
    EXPECT_EQ(box.find(std::string(301, 'A')), std::string::npos);
    ASSERT_EQ(form.Permissions().size(), 2u);
    EXPECT_EQ(form.Permissions()[1], std::string(100000, 'A'));
    // The window goes on answering: another package replaces this one.
    RestoreAaptDouble();
    ownAapt = false;
    AaptAnswers("zh_label");
    Drop({Fixture("apk/zh_label.apk")});
    EXPECT_EQ(form.txtAppName->Text(), "番茄助手");
    EXPECT_EQ(form.txtPermissionInfo->AllText().find("AAAA"), std::string::npos);
    EXPECT_LT(PrivateBytes(), before + (256u << 20));
}

// A label and a version with a right-to-left override show it as a visible escape,
// never raw, in the fields and in the list; a control character from the tool's
// output likewise. The package keeps its own text (the install names it so).
TEST_F(HostileInputTest, DirectionOverridesAndControlsShowAsEscapes) {
    bool ownAapt = UseOwnAapt();
    ASSERT_TRUE(ownAapt);
    const auto restore = base::ScopeExit([&ownAapt] {
        if (ownAapt)
            RestoreAaptDouble();
    });
    auto& form = Start(WithApk(Fixture("apk/hostile/text_rtl.apk")));
    ASSERT_TRUE(form.ApkLoaded());
    EXPECT_EQ(form.txtAppName->Text(), "Safe<U+202E>gpj.exe");
    EXPECT_EQ(form.txtAppVersion->Text(), "1.0<U+202E>2.1");
    for (ui::TControl* field : Fields(form))
        EXPECT_EQ(field->Text().find(kOverride), std::string::npos) << field->Name();
    EXPECT_EQ(form.Shown().name, "Safe\u202Egpj.exe");
    // In the list too, beside another app.
    form.OpenMorePackages({Fixture("apk/zh_label.apk")});
    ASSERT_TRUE(PumpUntil(
        [&] {
            return form.lvPackages->RowCount() == 2 && form.lvPackages->Cell(1, 0) == "番茄助手";
        },
        30000));
    EXPECT_EQ(form.lvPackages->Cell(0, 0), "Safe<U+202E>gpj.exe");
    EXPECT_EQ(form.lvPackages->Cell(0, 1), "1.0<U+202E>2.1");

    // An escape sequence and a lone CR inside the tool's lines, through the double.
    RestoreAaptDouble();
    ownAapt = false;
    AaptPrints("package: name='x.y' versionName='1\r2'\r\n"
               "application-label:'A\x1B[31mB\x7F'\r\n"
               "application: label='A\x1B[31mB\x7F' icon=''\r\n");
    Drop({Fixture("apk/bare.apk")});
    ASSERT_TRUE(form.ApkLoaded());
    EXPECT_EQ(form.txtAppName->Text(), "A<U+001B>[31mB<U+007F>");
    for (ui::TControl* field : Fields(form))
        for (const char c : field->Text())
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << field->Name();
}

// A package handed over by a second start while the first is shown, and then a
// package that cannot be read: at no moment does the window show a piece of one
// package beside another's, and the unreadable one shows nothing of the first.
TEST_F(HostileInputTest, AHandOverAndAnUnreadablePackageLeaveNothingOfTheOneBefore) {
    bool ownAapt = UseOwnAapt();
    ASSERT_TRUE(ownAapt);
    const auto restore = base::ScopeExit([&ownAapt] {
        if (ownAapt)
            RestoreAaptDouble();
    });
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    ASSERT_EQ(form.txtAppName->Text(), "番茄助手");
    ASSERT_NE(form.txtPermissionInfo->AllText().find("WRITE_EXTERNAL_STORAGE"), std::string::npos);
    ASSERT_TRUE(form.imgShowIcon->PixelAt(36, 36).has_value());

    // Probed from the window's own message passes while the second is read: fields
    // that say "未知" never stand beside the first package's permissions or icon.
    static app::TfrmMain* probed = nullptr;
    static int mixed = 0, probes = 0;
    probed = &form;
    mixed = probes = 0;
    const UINT_PTR id = SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
        if (probed == nullptr || probed->txtAppName->Text() != "未知")
            return;
        ++probes;
        if (probed->txtPermissionInfo->AllText().find("android.permission") != std::string::npos ||
            probed->imgShowIcon->PixelAt(36, 36).has_value() ||
            probed->txtSignature->Text() != "未知")
            ++mixed;
    });
    const auto stopProbe = base::ScopeExit([id] {
        KillTimer(nullptr, id);
        probed = nullptr;
    });
    form.OpenMorePackages({Fixture("apk/hostile/text_rtl.apk")});
    ASSERT_TRUE(PumpUntil(
        [&] {
            return form.lvPackages->RowCount() == 2 &&
                   form.lvPackages->Cell(1, 0) == "Safe<U+202E>gpj.exe" &&
                   form.txtAppName->Text() == "番茄助手";
        },
        30000));
    EXPECT_GT(probes, 0); // the second was seen while it was read
    EXPECT_EQ(mixed, 0) << "of " << probes;
    // The first row is shown again, whole.
    EXPECT_EQ(form.txtAppName->Text(), "番茄助手");
    EXPECT_NE(form.txtPermissionInfo->AllText().find("WRITE_EXTERNAL_STORAGE"), std::string::npos);
    form.lvPackages->Select(1);
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.text_rtl");
    EXPECT_EQ(form.txtPermissionInfo->AllText().find("WRITE_EXTERNAL_STORAGE"), std::string::npos);
    EXPECT_FALSE(form.imgShowIcon->PixelAt(36, 36).has_value()); // it has no icon
    form.lvPackages->Select(0);
    ASSERT_TRUE(form.imgShowIcon->PixelAt(36, 36).has_value());

    // Not an archive at all: read after a good package.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string broken = win::Narrow(temp) + "broken.apk";
    ASSERT_TRUE(wintest::WriteText(broken, std::string(4096, 'x')));
    DialogAnswer = broken;
    Click(form.btnOpenApk);
    ASSERT_TRUE(PumpUntil([&] { return form.lblHintInfo->Text() == kDamaged; }, 30000));
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_EQ(form.ApkFile(), broken);
    for (ui::TControl* field : Fields(form)) {
        if (field != form.txtFileSize) {
            EXPECT_EQ(field->Text(), "未知") << field->Name();
        }
    }
    EXPECT_EQ(form.txtFileSize->Text(), "4.0 K");
    EXPECT_EQ(form.txtSignature->Text(), "未知");
    EXPECT_EQ(form.txtPermissionInfo->AllText().find("android.permission"), std::string::npos);
    EXPECT_FALSE(form.imgShowIcon->PixelAt(36, 36).has_value());
    EXPECT_TRUE(form.PackageName().empty());
    EXPECT_TRUE(form.Permissions().empty());
    EXPECT_FALSE(form.Shown().package.minSdk);
    EXPECT_FALSE(form.btnInstall->Enabled());
    EXPECT_FALSE(form.PanelList->Visible());
    DeleteFileW(win::Wide(broken).c_str());
}
