// The install button with the adb.exe double: the status texts and colours of
// every outcome, the buttons during the run, the command adb received, the
// temporary copy, and the countdown that ends the program.
#include "DeviceDoubles.h"
#include "WinTest.h"

#include "base/ScopeExit.h"

#include <filesystem>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

constexpr char kChecking[] = "正在检查手机连接及加载手机驱动.....";
constexpr char kNoPhone[] =
    "未连接手机或驱动未安装好，请确认手机已连接上电脑，并已安装好手机驱动！";
constexpr char kInstalling[] = "正在为手机安装程序，请等待程序安装完成提示...";
// The device list of one phone in the "device" state, with CRLF line ends and the blank line that
// ends the list.
constexpr char kDeviceList[] = "List of devices attached\r\n0123456789ABCDEF\tdevice\r\n\r\n";

// Sets what the adb double answers to commands matching `key`; the tests use "devices -l" and
// "install". `sleepMs` holds the answer back, so timers set by a test can fire while the button's
// handler still waits on adb. An ASSERT here returns only from this helper, not from the calling
// test.
void AdbAnswers(const std::string& key, const std::string& out, const std::string& err = "",
                unsigned sleepMs = 0) {
    doubles::TScenario s;
    s.stdoutText = out;
    s.stderrText = err;
    s.sleepMs = sleepMs;
    ASSERT_TRUE(doubles::SetScenario("adb", key, s));
}

class InstallTest : public TWindowTest {
  protected:
    // The window with a readable package loaded, as after a double-click.
    app::TfrmMain& StartWith(const std::string& apk) {
        // The aapt double answers with zh_label's output whatever path is loaded, so the copies
        // under other names and folders read as the same package.
        AaptAnswers("zh_label");
        auto& form = Start(WithApk(apk));
        EXPECT_TRUE(form.btnInstall->Enabled());
        return form;
    }

    // Records the status line every time it changes while the button's handler runs.
    std::vector<std::pair<std::string, ui::TColor>> PressAndWatch(app::TfrmMain& form) {
        // Only changes are kept: a status seen on consecutive timer ticks is stored once, so the
        // result is the sequence of distinct states.
        std::vector<std::pair<std::string, ui::TColor>> seen;
        std::function<void()> watch = [&] {
            std::pair<std::string, ui::TColor> now{form.lblHintInfo->Text(),
                                                   form.lblHintInfo->FontColor()};
            if (seen.empty() || seen.back() != now)
                seen.push_back(now);
        };
        // A thread-less watcher: a timer message handled inside the tool runs.
        static std::function<void()>* current = nullptr;
        // The timer callback cannot capture, so it reaches the local watcher through this static
        // pointer. It is cleared after KillTimer, so a late tick does nothing.
        current = &watch;
        // A thread timer with no window: its messages are dispatched only while this thread pumps
        // messages, which the handler does while it waits for adb.
        const UINT_PTR id = SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
            if (current)
                (*current)();
        });
        // This first sample takes the ready message the load left. The sample after the click
        // takes the final status, in case the last change came after the last tick.
        watch();
        Click(form.btnInstall);
        watch();
        KillTimer(nullptr, id);
        current = nullptr;
        return seen;
    }
};

} // namespace

// The button is forced on and the driver hint shown, so the test can prove that a press with no
// package hides the hint and never starts adb.
TEST_F(InstallTest, NoFileChosenAsksForOne) {
    auto& form = Start(ExeCommand());
    form.btnInstall->SetEnabled(true);
    form.lblDownHint->SetVisible(true);
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "请先选择需要安装的APK文件，请点击\"打开APK\"按钮进行选择");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clWindowText);
    EXPECT_FALSE(form.lblDownHint->Visible());
    EXPECT_TRUE(doubles::LogLines("adb").empty());
}

// Each case's `expected` is the status sequence after the ready message. `hintShown` is true only
// where the driver link should appear, which is the "no phone" case.
TEST_F(InstallTest, EveryOutcomeShowsItsStatusInOrder) {
    using Seq = std::vector<std::pair<std::string, ui::TColor>>;
    struct Case {
        const char* name;
        std::string devices;
        std::string out, err;
        Seq expected;
        bool hintShown;
    };
    const Case cases[] = {
        {"success",
         kDeviceList,
         "Performing Streamed Install\r\nSuccess\r\n",
         "",
         {{kChecking, ui::clWindowText},
          {kInstalling, ui::clWindowText},
          {"程序安装成功！", ui::clGreen}},
         false},
        {"old certificate code",
         kDeviceList,
         "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES]\r\n",
         "",
         {{kChecking, ui::clWindowText},
          {kInstalling, ui::clWindowText},
          {"程序安装失败，安装包签名错误，请先卸载手机上原版程序再安装！", ui::clRed}},
         false},
        {"new certificate code on stderr",
         kDeviceList,
         "Performing Streamed Install\r\n",
         "adb: failed to install x.apk: Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package x "
         "signatures do not match]\r\n",
         {{kChecking, ui::clWindowText},
          {kInstalling, ui::clWindowText},
          {"程序安装失败，安装包签名错误，请先卸载手机上原版程序再安装！", ui::clRed}},
         false},
        {"other failure",
         kDeviceList,
         "",
         "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\r\n",
         {{kChecking, ui::clWindowText},
          {kInstalling, ui::clWindowText},
          {"程序安装失败！手机存储空间不足", ui::clRed}},
         false},
        {"no phone",
         "List of devices attached\r\n\r\n",
         "",
         "",
         {{kChecking, ui::clWindowText}, {kNoPhone, ui::clRed}},
         true},
        // A phone that has not allowed USB debugging is told so, without the driver link.
        {"unauthorized phone",
         "List of devices attached\r\nABC\tunauthorized\r\n",
         "",
         "",
         {{kChecking, ui::clWindowText},
          {"手机未允许USB调试：请在手机弹窗中点“允许”，没有弹窗请撤销授权后重新插线", ui::clRed}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case, the first included, starts from a new window. The adb answers are set after
        // it, before the package is loaded.
        Restart();
        AdbAnswers("devices -l", c.devices);
        AdbAnswers("install", c.out, c.err);
        auto& form = StartWith(Fixture("apk/zh_label.apk"));
        // With the box unticked a success starts no countdown, so `lblExit` stays hidden and the
        // program does not end between cases.
        form.ckbIsClose->SetChecked(false);
        const auto seen = PressAndWatch(form);
        // At least the ready message and one later status, so the slice from the second entry is
        // never taken from an empty list.
        ASSERT_GE(seen.size(), 2u);
        // The first entry is the ready message the load left.
        EXPECT_EQ(Seq(seen.begin() + 1, seen.end()), c.expected);
        EXPECT_EQ(form.lblDownHint->Visible(), c.hintShown);
        EXPECT_TRUE(form.btnInstall->Enabled());
        EXPECT_TRUE(form.btnOpenApk->Enabled());
        EXPECT_EQ(ui::Application().Cursor(), ui::TCursor::Default);
        EXPECT_FALSE(form.lblExit->Visible());
    }
}

TEST_F(InstallTest, AdbGetsTheQuotedPathAndButtonsWaitForIt) {
    AdbAnswers("devices -l", kDeviceList);
    // The install answer is held back 700 ms, so the 20 ms probe samples the installing state many
    // times.
    AdbAnswers("install", "Success\r\n", "", 700);
    const std::string apk = Fixture("apk/zh_label.apk");
    auto& form = StartWith(apk);
    form.ckbIsClose->SetChecked(false);
    bool sawDisabled = false, sawHourGlass = false;
    static std::function<void()>* probe = nullptr;
    std::function<void()> check = [&] {
        if (form.lblHintInfo->Text() == kInstalling) {
            // All three button states must hold in the same sample: install and open disabled,
            // close still enabled.
            sawDisabled |= !form.btnInstall->Enabled() && !form.btnOpenApk->Enabled() &&
                           form.btnClose->Enabled();
            sawHourGlass |= ui::Application().Cursor() == ui::TCursor::HourGlass;
        }
    };
    probe = &check;
    const UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { (*probe)(); });
    Click(form.btnInstall);
    KillTimer(nullptr, id);
    probe = nullptr;
    EXPECT_TRUE(sawDisabled);
    EXPECT_TRUE(sawHourGlass);
    const auto log = doubles::LogLines("adb");
    // Exactly four adb calls, in this order: device list, SDK level, the phone's installed copy,
    // then `install -r` with the path in quotes.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "\"" + doubles::ToolPath("adb") + "\" devices -l");
    EXPECT_EQ(log[1], "\"" + doubles::ToolPath("adb") + "\" shell getprop ro.build.version.sdk");
    // The phone's copy is asked about before anything is sent.
    EXPECT_EQ(log[2], "\"" + doubles::ToolPath("adb") +
                          "\" shell dumpsys package com.pomelux.fixture.zhlabel");
    EXPECT_EQ(log[3], "\"" + doubles::ToolPath("adb") + "\" install -r \"" + apk + "\"");
}

TEST_F(InstallTest, AChineseFileNameIsInstalledThroughATemporaryCopy) {
    // A copy of the fixture under a Chinese name, in a folder of our own.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns the folder with a trailing backslash, so the name can be appended
    // directly.
    const std::string folder = win::Narrow(temp) + "安装测试\\";
    CreateDirectoryW(win::Wide(folder).c_str(), nullptr);
    const std::string chinese = folder + "番茄助手.apk";
    ASSERT_TRUE(CopyFileW(win::Wide(Fixture("apk/zh_label.apk")).c_str(),
                          win::Wide(chinese).c_str(), FALSE));

    for (const char* outcome : {"Success\r\n", "Failure [INSTALL_FAILED_OLDER_SDK]\r\n"}) {
        SCOPED_TRACE(outcome);
        Restart();
        AdbAnswers("devices -l", kDeviceList);
        AdbAnswers("install", outcome);
        auto& form = StartWith(chinese);
        form.ckbIsClose->SetChecked(false);
        Click(form.btnInstall);
        const auto log = doubles::LogLines("adb");
        ASSERT_EQ(log.size(), 4u); // devices, getprop, the phone's copy, the install
        const std::string prefix = "\"" + doubles::ToolPath("adb") + "\" install -r \"";
        ASSERT_EQ(log[3].rfind(prefix, 0), 0u);
        // Cuts the prefix and the closing quote, leaving the path of the copy that adb was given.
        const std::string copy = log[3].substr(prefix.size(), log[3].size() - prefix.size() - 1);
        // {GUID}.apk directly in the temporary folder, and gone afterwards.
        EXPECT_EQ(copy.size(), win::Narrow(temp).size() + 38 + 4) << copy;
        EXPECT_EQ(copy.rfind(win::Narrow(temp), 0), 0u);
        EXPECT_EQ(copy.substr(copy.size() - 4), ".apk");
        // The copy is deleted after a failure as well as after a success.
        EXPECT_EQ(GetFileAttributesW(win::Wide(copy).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesW(win::Wide(chinese).c_str()),
                  INVALID_FILE_ATTRIBUTES); // the user's file stays
    }
    // A Chinese folder with a plain file name is installed from where it lies.
    Restart();
    const std::string plain = folder + "plain.apk";
    ASSERT_TRUE(
        CopyFileW(win::Wide(Fixture("apk/zh_label.apk")).c_str(), win::Wide(plain).c_str(), FALSE));
    AdbAnswers("devices -l", kDeviceList);
    AdbAnswers("install", "Success\r\n");
    auto& form = StartWith(plain);
    form.ckbIsClose->SetChecked(false);
    Click(form.btnInstall);
    const auto log = doubles::LogLines("adb");
    ASSERT_EQ(log.size(), 4u);
    // Only the file name triggers the copy: a Chinese folder name alone is passed to adb as it is.
    EXPECT_EQ(log[3], "\"" + doubles::ToolPath("adb") + "\" install -r \"" + plain + "\"");
}

TEST_F(InstallTest, ASecondPressAfterAFailureShowsTheCheckInRed) {
    // No phone is listed, and only after 300 ms. The first press ends red, and the second press's
    // check lasts long enough for the 20 ms probe to see it.
    AdbAnswers("devices -l", "List of devices attached\r\n", "", 300);
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    Click(form.btnInstall);
    ASSERT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    bool sawRedCheck = false;
    static std::function<void()>* probe = nullptr;
    // The check message must appear while the label is still red from the failure before, not
    // after a reset to the normal colour.
    std::function<void()> check = [&] {
        sawRedCheck |=
            form.lblHintInfo->Text() == kChecking && form.lblHintInfo->FontColor() == ui::clRed;
    };
    probe = &check;
    const UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { (*probe)(); });
    Click(form.btnInstall);
    KillTimer(nullptr, id);
    probe = nullptr;
    EXPECT_TRUE(sawRedCheck);
}

TEST_F(InstallTest, APressDuringAnInstallationIsIgnored) {
    AdbAnswers("devices -l", kDeviceList);
    AdbAnswers("install", "Success\r\n", "", 600);
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    form.ckbIsClose->SetChecked(false);
    static app::TfrmMain* target = nullptr;
    target = &form;
    // A second press arrives while adb still runs (the button is greyed, but a
    // press during the device check could come through).
    const UINT_PTR id = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
        if (target)
            target->btnInstallClick();
    });
    Click(form.btnInstall);
    KillTimer(nullptr, id);
    target = nullptr;
    EXPECT_EQ(doubles::LogLines("adb").size(), 4u); // devices, getprop, dumpsys, one install
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
}

TEST_F(InstallTest, ADropDuringTheInstallationLoadsAtOnceAndTheInstallKeepsItsFile) {
    AdbAnswers("devices -l", kDeviceList);
    AdbAnswers("install", "Success\r\n", "", 600);
    const std::string first = Fixture("apk/zh_label.apk");
    auto& form = StartWith(first);
    form.ckbIsClose->SetChecked(false);
    static TWindowTest* self = nullptr;
    static std::string second;
    second = Fixture("apk/emoji.apk");
    self = this;
    // Gives the capture-less timer callback a way to reach the fixture's protected Drop.
    struct TDropper : InstallTest {
        static void DropFrom(TWindowTest* t) { static_cast<TDropper*>(t)->Drop({second}); }
    };
    // A one-shot timer: it kills itself on its first tick, 200 ms in, while the 600 ms install
    // still runs.
    const UINT_PTR id = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        if (self)
            TDropper::DropFrom(self);
    });
    Click(form.btnInstall);
    KillTimer(nullptr, id);
    self = nullptr;
    // The window now holds the dropped package, but the install command still names the first one.
    EXPECT_EQ(form.ApkFile(), second);
    const auto log = doubles::LogLines("adb");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3], "\"" + doubles::ToolPath("adb") + "\" install -r \"" + first + "\"");
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
}

TEST_F(InstallTest, CountdownShowsFiveToZeroThenEndsTheProgram) {
    AdbAnswers("devices -l", kDeviceList);
    AdbAnswers("install", "Success\r\n");
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    // The close box is ticked by default, so a success starts the countdown.
    ASSERT_TRUE(form.ckbIsClose->Checked());
    Click(form.btnInstall);
    ASSERT_TRUE(form.lblExit->Visible());
    EXPECT_TRUE(form.ExitTimer().Enabled());
    EXPECT_EQ(form.ExitTimer().Interval(), 1000u);
    // Countdown() is already one below the number the caption shows: 4 here while the caption
    // reads (5).
    EXPECT_EQ(form.Countdown(), 4);
    // The captions are the point here, not the clock: the test ticks the timer's
    // handler itself, so a busy machine cannot merge two ticks into one.
    form.ExitTimer().SetEnabled(false);
    std::vector<std::string> captions{form.lblExit->Text()};
    // At most ten ticks, so a countdown that never ends the program fails instead of looping.
    // Captions from (5) down to (0) make six entries, and the tick that shows (0) also ends the
    // program.
    for (int tick = 0; tick < 10 && !ui::Application().Terminated(); ++tick) {
        form.TimerExitTimer();
        captions.push_back(form.lblExit->Text());
    }
    EXPECT_TRUE(ui::Application().Terminated());
    std::vector<std::string> expected;
    for (int n = 5; n >= 0; --n)
        expected.push_back("程序安装成功！窗口将在(" + std::to_string(n) +
                           ")秒后自动退出!(点击取消)");
    EXPECT_EQ(captions, expected);
}

TEST_F(InstallTest, ClickingTheCountdownCancelsItAndANewOneStartsAtFive) {
    AdbAnswers("devices -l", kDeviceList);
    AdbAnswers("install", "Success\r\n");
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    // A 150 ms interval keeps the wait short. The test cancels once the countdown reaches 2.
    form.ExitTimer().SetInterval(150);
    Click(form.btnInstall);
    ASSERT_TRUE(PumpUntil([&] { return form.Countdown() == 2; }, 3000));
    Click(form.lblExit);
    EXPECT_FALSE(form.lblExit->Visible());
    EXPECT_FALSE(form.ExitTimer().Enabled());
    // Cancelling resets the count to 4, so the next success starts its caption at (5) again.
    EXPECT_EQ(form.Countdown(), 4);
    Pump(300);
    EXPECT_FALSE(ui::Application().Terminated());
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clGreen);

    Click(form.btnInstall);
    EXPECT_EQ(form.lblExit->Text(), "程序安装成功！窗口将在(5)秒后自动退出!(点击取消)");
    // Unticking the box does not stop a running countdown.
    form.ckbIsClose->SetChecked(false);
    EXPECT_TRUE(PumpUntil([] { return ui::Application().Terminated(); }, 5000));
}

TEST_F(InstallTest, AMissingAdbMeansNoPhoneOrAFailedInstallation) {
    // With adb gone, the device check fails as "no phone", in red and with the driver hint shown.
    ASSERT_TRUE(doubles::RemoveTool("adb"));
    auto& form = StartWith(Fixture("apk/zh_label.apk"));
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), kNoPhone);
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_TRUE(form.lblDownHint->Visible());
    ASSERT_TRUE(doubles::RestoreTool("adb"));

    // adb goes missing between the device check and the installation.
    AdbAnswers("devices -l", kDeviceList, "", 400);
    const UINT_PTR id = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        doubles::RemoveTool("adb");
    });
    Click(form.btnInstall);
    KillTimer(nullptr, id);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装失败！adb 没有任何回答");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_TRUE(form.btnInstall->Enabled());
    doubles::RestoreTool("adb");
}

#ifdef POMELUX_OWN_AAPT
// A package deep in a folder tree, its path past 260 characters: read by the aapt.exe
// the release ships and installed from where it lies.
TEST_F(InstallTest, APackageUnderALongPathOpensAndInstalls) {
    ASSERT_TRUE(UseOwnAapt());
    std::string folder = doubles::TempFolder("long");
    const std::string top = folder;
    // Restores the aapt double and removes the whole tree on every exit, including when an
    // assertion returns early.
    const auto cleanUp = base::ScopeExit([&] {
        RestoreAaptDouble();
        doubles::RemoveTree(top);
    });
    // Each segment adds 37 characters, and the loop runs until the folder passes 280, so the
    // package path ends well past the 260-character limit.
    while (folder.size() < 280) {
        folder += "\\a-folder-deep-in-the-tree-0123456789";
        ASSERT_TRUE(CreateDirectoryW(win::Wide(folder).c_str(), nullptr)) << folder;
    }
    const std::string apk = folder + "\\zh_label.apk";
    ASSERT_GT(apk.size(), 260u);
    ASSERT_TRUE(
        CopyFileW(win::Wide(Fixture("apk/zh_label.apk")).c_str(), win::Wide(apk).c_str(), FALSE));
    AdbAnswers("devices -l", kDeviceList);
    AdbAnswers("install", "Success\r\n");

    auto& form = Start(WithApk(apk));
    // The name and package come from the shipped aapt reading the long path, not from the double.
    EXPECT_EQ(form.txtAppName->Text(), "番茄助手");
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.zhlabel");
    form.ckbIsClose->SetChecked(false);
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    const auto log = doubles::LogLines("adb");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "\"" + doubles::ToolPath("adb") + "\" install -r \"" + apk + "\"");
}
#endif
