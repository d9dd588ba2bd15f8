// Every answer of the phones through the real install button, with the adb.exe
// double: each device state's status line, the phone picker, the check of the
// phone's Android version, the failure reasons behind "详情" and the remedies
// offered with one press, and the commands adb got for each.
#include "DeviceDoubles.h"
#include "WinTest.h"

#include "apk/FileSource.h"
#include "app/MinSdk.h"
#include "base/ScopeExit.h"
#include "base/win/Win.h"
#include "install/DeviceState.h"
#include "signing/ApkSignature.h"

#include <cctype>

using wintest::AnswerPicker;
using wintest::Fixture;
using wintest::TPickerSeen;
using wintest::TWindowTest;

namespace {

// The status line of a package that has loaded and waits for the install button; a cancelled
// picker must put the line back to exactly this text, in the window's normal colour.
constexpr char kReady[] = "点击“安装”按钮进行安装...";
// The package name the "zh_label" aapt answer gives; the uninstall commands of the remedies and
// the uninstall question are expected to carry it.
constexpr char kPackage[] = "com.pomelux.fixture.zhlabel";
// A `devices -l` listing with two ready entries in the long, blank-separated form with extra
// fields. The picker is expected to show each model with its underscores as blanks and the serial
// in full-width brackets, and the emulator entry under the emulator word.
constexpr char kTwoPhones[] =
    "List of devices attached\r\n"
    "a1b2c3d4               device usb:1-1 product:tucana model:Redmi_Note_8 device:tucana "
    "transport_id:1\r\n"
    "emulator-5554          device product:sdk_gphone64 model:sdk_gphone64_x86_64 "
    "device:emu64x transport_id:2\r\n\r\n";
// A single ready device in the short, tab-separated form: no picker opens and the expected adb
// commands carry no "-s" option.
constexpr char kOnePhone[] = "List of devices attached\r\n0123456789ABCDEF\tdevice\r\n\r\n";

// Sets what the adb double prints for commands whose arguments match key. The ASSERT inside this
// void helper only returns from the helper; the calling test goes on, with gtest's failure
// recorded.
void AdbAnswers(const std::string& key, const std::string& out, const std::string& err = "") {
    doubles::TScenario s;
    s.stdoutText = out;
    s.stderrText = err;
    ASSERT_TRUE(doubles::SetScenario("adb", key, s));
}

// The exact line the adb double logs: the quoted tool path, one blank, then the arguments, so
// expectations can compare whole log lines with ==.
std::string Adb(const std::string& arguments) {
    return "\"" + doubles::ToolPath("adb") + "\" " + arguments;
}

// The adb commands after the device list and the API level: the question about the
// phone's copy of the app and what changed the phone.
std::vector<std::string> CommandsAfterTheChecks() {
    // Keeps the log's order and drops every line containing " devices -l" or " shell getprop ";
    // what remains is the dumpsys question about the phone's copy and every install or uninstall.
    std::vector<std::string> commands;
    for (const std::string& line : doubles::LogLines("adb"))
        if (line.find(" devices -l") == std::string::npos &&
            line.find(" shell getprop ") == std::string::npos)
            commands.push_back(line);
    return commands;
}

// What changed the phone: the commands after the checks, without the question.
std::vector<std::string> PhoneCommands() {
    // Also drops the " shell dumpsys package " question, leaving only installs and uninstalls; an
    // empty result means the phone was never changed.
    std::vector<std::string> changes;
    for (const std::string& line : CommandsAfterTheChecks())
        if (line.find(" shell dumpsys package ") == std::string::npos)
            changes.push_back(line);
    return changes;
}

// Fixture for the install-button tests; each helper runs on the window's own thread, so clicks
// return only once the window has finished handling them.
class OutcomesTest : public TWindowTest {
  protected:
    // aapt's answer is set before Start because the package is read while the window starts. The
    // close-after-install check box, checked at start, is cleared so the window stays open for the
    // assertions after a press.
    app::TfrmMain& StartWith(const std::string& apk = Fixture("apk/zh_label.apk")) {
        AaptAnswers("zh_label");
        auto& form = Start(WithApk(apk));
        form.ckbIsClose->SetChecked(false);
        return form;
    }

    // Presses the install button and answers the picker (see AnswerPicker).
    TPickerSeen PressAndPick(app::TfrmMain& form, int choose) {
        // Click runs inside AnswerPicker, which answers the phone picker with the index choose
        // (the tests pass -1 to cancel) and reports what the picker showed; shown stays false if
        // no picker appeared.
        return AnswerPicker(choose, [&] { Click(form.btnInstall); });
    }
};

} // namespace

// Each listed state stops the press before any phone command; the expected text, driver link and
// details come from install::PhoneStatus, so the test follows that table rather than copied
// literals.
TEST_F(OutcomesTest, EachDeviceStateHasItsOwnTextAndHint) {
    using S = install::TPhoneSituation;
    struct Case {
        const char* name;
        std::string devices;
        S situation;
    };
    // "daemon chatter only" uses LF endings and lines before the header, and must still count as
    // no phone; "authorizing" ends as Connecting because the listing never changes during the
    // wait.
    const Case cases[] = {
        {"nothing listed", "List of devices attached\r\n\r\n", S::NoPhone},
        {"daemon chatter only",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
         "List of devices attached\n\n",
         S::NoPhone},
        {"unauthorized",
         "List of devices attached\r\nR58M123ABC\tunauthorized usb:1-1 transport_id:3\r\n",
         S::Unauthorized},
        {"offline", "List of devices attached\r\nR58M123ABC\toffline\r\n", S::Offline},
        {"recovery", "List of devices attached\r\nR58M123ABC\trecovery\r\n", S::WrongMode},
        {"sideload", "List of devices attached\nR58M123ABC\tsideload\n", S::WrongMode},
        {"still authorizing after the wait",
         "List of devices attached\r\nR58M123ABC\tauthorizing\r\n", S::Connecting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restart gives a fresh window and doubles for every case; Boxes is cleared too so the
        // details check below reads only this case's box.
        Restart();
        Boxes.clear();
        AdbAnswers("devices -l", c.devices);
        auto& form = StartWith();
        Click(form.btnInstall);
        const install::TPhoneStatus& status = install::PhoneStatus(c.situation);
        EXPECT_EQ(form.lblHintInfo->Text(), status.text);
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
        // The driver link follows the table's driverLink flag and the details link appears only
        // where the table has details text; no state here offers a remedy.
        EXPECT_EQ(form.lblDownHint->Visible(), status.driverLink);
        EXPECT_EQ(form.lblDetails->Visible(), !status.details.empty());
        EXPECT_FALSE(form.lblRemedy->Visible());
        // The details box's text must equal the table's details text exactly, checked on the last
        // box shown.
        if (!status.details.empty()) {
            Click(form.lblDetails);
            ASSERT_FALSE(Boxes.empty());
            EXPECT_EQ(Boxes.back().text, status.details);
        }
        EXPECT_TRUE(PhoneCommands().empty());
        EXPECT_TRUE(form.btnInstall->Enabled());
    }
    // The states that say what the user does are not the no-phone message.
    EXPECT_NE(install::PhoneStatus(S::Unauthorized).text, install::PhoneStatus(S::NoPhone).text);
}

TEST_F(OutcomesTest, APhoneStillAuthorizingIsLookedAtAgainUntilItIsReady) {
    // The listing says "authorizing" until the timer below changes it, so a single look would end
    // in the Connecting state of the previous test.
    AdbAnswers("devices -l", "List of devices attached\r\nR58M123ABC\tauthorizing\r\n");
    AdbAnswers("install", "Success\r\n");
    auto& form = StartWith();
    // The phone becomes ready about a second after the press.
    const UINT_PTR id = SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        AdbAnswers("devices -l", "List of devices attached\r\nR58M123ABC\tdevice\r\n");
    });
    Click(form.btnInstall);
    KillTimer(nullptr, id);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    // Counts the exact "devices -l" command lines; two or more show the phone was looked at again
    // rather than refused on the first look.
    size_t lists = 0;
    for (const std::string& line : doubles::LogLines("adb"))
        lists += line == Adb("devices -l");
    EXPECT_GE(lists, 2u);
    // One phone, so the install goes without "-s" and with "-r" before the quoted package path.
    EXPECT_EQ(PhoneCommands(),
              std::vector<std::string>{Adb("install -r \"" + Fixture("apk/zh_label.apk") + "\"")});
}

TEST_F(OutcomesTest, SeveralPhonesOpenThePickerAndTheChoiceIsNamedWithS) {
    AdbAnswers("devices -l", kTwoPhones);
    AdbAnswers("install", "Success\r\n");
    const std::string apk = Fixture("apk/zh_label.apk");
    auto& form = StartWith(apk);

    // Index 1 picks the second entry, emulator-5554, so the install must name it with "-s
    // emulator-5554"; the first press preselects entry 0.
    const TPickerSeen first = PressAndPick(form, 1);
    ASSERT_TRUE(first.shown);
    EXPECT_EQ(first.title, "选择手机");
    EXPECT_EQ(first.items,
              (std::vector<std::string>{"Redmi Note 8（a1b2c3d4）",
                                        "模拟器 sdk gphone64 x86 64（emulator-5554）"}));
    EXPECT_EQ(first.selected, 0);
    EXPECT_EQ(first.okText, "安装");
    EXPECT_EQ(first.cancelText, "取消");
    EXPECT_EQ(PhoneCommands(),
              std::vector<std::string>{Adb("-s emulator-5554 install -r \"" + apk + "\"")});
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");

    // The next press offers the phone chosen last; cancelling installs nothing.
    doubles::ClearLogs();
    const TPickerSeen second = PressAndPick(form, -1);
    ASSERT_TRUE(second.shown);
    EXPECT_EQ(second.selected, 1);
    EXPECT_TRUE(PhoneCommands().empty());
    EXPECT_EQ(form.lblHintInfo->Text(), kReady);
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clWindowText);
    EXPECT_TRUE(form.btnInstall->Enabled());
}

TEST_F(OutcomesTest, APhoneTooOldForThePackageIsRefusedBeforeInstalling) {
    // The fixture asks for API 8; a phone of API 7 cannot take it.
    AdbAnswers("devices -l", kOnePhone);
    // The phone answers API 7 to getprop while the package's minimum is 8, so the window must
    // refuse before sending anything.
    AdbAnswers("shell getprop ro.build.version.sdk", "7\r\n");
    AdbAnswers("install", "Success\r\n");
    auto& form = StartWith();
    Click(form.btnInstall);
    // MinSdkRefusal returns an optional text, dereferenced here; with 8 and 7 it names Android 2.2
    // for the package and Android 2.1 for the phone.
    EXPECT_EQ(form.lblHintInfo->Text(), *app::MinSdkRefusal(8, 7));
    EXPECT_EQ(form.lblHintInfo->Text(),
              "无法安装：此应用需要 Android 2.2 及以上，这部手机是 Android 2.1");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_TRUE(PhoneCommands().empty());

    // A phone that answers nothing useful is not held back.
    for (const char* answer : {"", "/system/bin/sh: getprop: not found\r\n", "8x\r\n"}) {
        SCOPED_TRACE(answer);
        doubles::ClearLogs();
        AdbAnswers("shell getprop ro.build.version.sdk", answer);
        Click(form.btnInstall);
        EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
        EXPECT_EQ(PhoneCommands().size(), 1u);
    }
}

TEST_F(OutcomesTest, TheDetailsBoxHoldsTheReasonAndAdbsWholeAnswer) {
    AdbAnswers("devices -l", kOnePhone);
    // The failure comes on stderr while stdout holds only the progress line; the status line must
    // turn INSTALL_FAILED_INSUFFICIENT_STORAGE into a short storage reason.
    const std::string err =
        "adb: failed to install x.apk: Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: "
        "Failed to override installation location]\r\n";
    AdbAnswers("install", "Performing Streamed Install\r\n", err);
    auto& form = StartWith();
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装失败！手机存储空间不足");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    ASSERT_TRUE(form.lblDetails->Visible());
    // Storage has an instruction but no one-press remedy, so only the details link shows.
    EXPECT_FALSE(form.lblRemedy->Visible()); // the instruction only
    // The details box, captioned "详情", must hold the reason, the instruction and both of adb's
    // streams.
    Click(form.lblDetails);
    ASSERT_EQ(Boxes.size(), 1u);
    const std::string& text = Boxes[0].text;
    EXPECT_EQ(Boxes[0].caption, "详情");
    EXPECT_NE(text.find("手机存储空间不足"), std::string::npos) << text;
    EXPECT_NE(text.find("请清理手机存储空间后重试"), std::string::npos) << text;
    EXPECT_NE(text.find("Performing Streamed Install"), std::string::npos) << text;
    EXPECT_NE(text.find("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: Failed to override"),
              std::string::npos)
        << text;
    // A new press takes the links away until its own answer.
    AdbAnswers("install", "Success\r\n");
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    EXPECT_FALSE(form.lblDetails->Visible());
    EXPECT_FALSE(form.lblRemedy->Visible());
}

TEST_F(OutcomesTest, EachRemedyAsksWhatItShouldAndRunsItsCommands) {
    const std::string apk = Fixture("apk/zh_label.apk");
    const std::string install = "install -r \"" + apk + "\"";
    // One failure reason per case: phoneApi is what getprop answers, link is the remedy label
    // expected, asks says whether a yes/no box comes first, answer is the box's reply, and after
    // lists the phone commands the remedy sends.
    struct Case {
        const char* name;
        std::string phoneApi;
        std::string failure;
        const char* link; // nullptr: no remedy offered
        bool asks;
        int answer;
        std::vector<std::string> after; // the commands after the failed install
    };
    // Test-only retries with "-t" at once; an old target on API 34 retries with
    // "--bypass-low-target-sdk-block" but on API 33 gets no remedy; downgrade and signature
    // conflict uninstall first; a USB-install refusal gets only the details.
    const Case cases[] = {
        {"test-only: no question",
         "30",
         "Failure [INSTALL_FAILED_TEST_ONLY: Failed to install test-only apk. Did you forget to "
         "add -t?]",
         "按测试包重新安装",
         false,
         IDOK,
         {Adb("install -r -t \"" + apk + "\"")}},
        {"old target on Android 14, yes",
         "34",
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least SDK "
         "version 23, but found 17]",
         "强制安装",
         true,
         IDYES,
         {Adb("install -r --bypass-low-target-sdk-block \"" + apk + "\"")}},
        {"old target on Android 14, no",
         "34",
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least SDK "
         "version 23, but found 17]",
         "强制安装",
         true,
         IDNO,
         {}},
        {"old target on an older phone: no override",
         "33",
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION]",
         nullptr,
         false,
         IDOK,
         {}},
        {"downgrade, yes",
         "30",
         "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update version code 3 is "
         "older than current 5]",
         "卸载旧版后安装",
         true,
         IDYES,
         {Adb(std::string("uninstall ") + kPackage), Adb(install)}},
        {"downgrade, no",
         "30",
         "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]",
         "卸载旧版后安装",
         true,
         IDNO,
         {}},
        {"signature conflict, yes",
         "30",
         "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Existing package "
         "com.pomelux.fixture.zhlabel "
         "signatures do not match newer version; ignoring!]",
         "卸载旧版后安装",
         true,
         IDYES,
         {Adb(std::string("uninstall ") + kPackage), Adb(install)}},
        {"USB install off: instruction only",
         "30",
         "Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]",
         nullptr,
         false,
         IDOK,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Boxes.clear();
        // BoxAnswer is reset so a box left from the previous case's reply cannot leak into this
        // one.
        BoxAnswer = IDOK;
        AdbAnswers("devices -l", kOnePhone);
        AdbAnswers("shell getprop ro.build.version.sdk", c.phoneApi + "\r\n");
        // The install always fails on stderr, with adb echoing the package path before the failure
        // text; the uninstall always succeeds.
        AdbAnswers("install", "", "adb: failed to install " + apk + ": " + c.failure + "\r\n");
        AdbAnswers("uninstall", "Success\r\n");
        auto& form = StartWith(apk);
        Click(form.btnInstall);
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
        EXPECT_TRUE(form.lblDetails->Visible());
        // Before any remedy the phone has received only the failed install.
        ASSERT_EQ(PhoneCommands(), std::vector<std::string>{Adb(install)});
        if (!c.link) {
            EXPECT_FALSE(form.lblRemedy->Visible());
            continue;
        }
        ASSERT_TRUE(form.lblRemedy->Visible());
        EXPECT_EQ(form.lblRemedy->Text(), c.link);

        // Logs are cleared and the install now succeeds, so after lists only what the remedy
        // itself sends.
        doubles::ClearLogs();
        AdbAnswers("install", "Success\r\n");
        BoxAnswer = c.answer;
        Click(form.lblRemedy);
        if (c.asks) {
            ASSERT_EQ(Boxes.size(), 1u);
            // The question is a yes/no box whose default is the second button, "No", so pressing
            // Enter does not change the phone.
            EXPECT_EQ(Boxes[0].flags & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
            EXPECT_EQ(Boxes[0].flags & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON2)); // "No"
            // The uninstall question must name the package and warn about its data, since
            // uninstalling removes the phone's copy.
            if (c.link == std::string("卸载旧版后安装")) {
                EXPECT_NE(Boxes[0].text.find(kPackage), std::string::npos);
                EXPECT_NE(Boxes[0].text.find("数据"), std::string::npos);
            }
        } else {
            EXPECT_TRUE(Boxes.empty());
        }
        EXPECT_EQ(PhoneCommands(), c.after);
        // A declined remedy sends nothing and its link stays offered; a run remedy ends in green
        // success with both links hidden.
        if (c.after.empty()) {
            EXPECT_TRUE(form.lblRemedy->Visible()); // still offered
        } else {
            EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
            EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clGreen);
            EXPECT_FALSE(form.lblRemedy->Visible());
            EXPECT_FALSE(form.lblDetails->Visible());
        }
    }
}

TEST_F(OutcomesTest, AnUninstallThePhoneRefusesIsReportedAndNothingIsInstalled) {
    AdbAnswers("devices -l", kOnePhone);
    // Here the install's failure comes on stdout, not stderr, and the downgrade remedy is still
    // offered.
    AdbAnswers("install", "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\r\n");
    AdbAnswers("uninstall", "Failure [DELETE_FAILED_INTERNAL_ERROR]\r\n");
    auto& form = StartWith();
    Click(form.btnInstall);
    doubles::ClearLogs();
    BoxAnswer = IDYES;
    // IDYES agrees to the uninstall; the uninstall's Failure line must stop the remedy before the
    // install, with a status line naming the failed uninstall.
    Click(form.lblRemedy);
    EXPECT_EQ(PhoneCommands(), std::vector<std::string>{Adb(std::string("uninstall ") + kPackage)});
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装失败！手机上的旧版卸载失败");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
}

// A remedy changes the phone: a close during it is asked first, and "是" ends it
// with what the phone has said: here its old version gone, the new one not sent.
TEST_F(OutcomesTest, ACloseDuringUninstallThenInstallIsAskedAndSaysWhatThePhoneHas) {
    AdbAnswers("devices -l", kOnePhone);
    AdbAnswers("install", "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\r\n");
    AdbAnswers("uninstall", "Success\r\n");
    auto& form = StartWith();
    Click(form.btnInstall);
    ASSERT_TRUE(form.lblRemedy->Visible());
    doubles::TScenario slow;
    slow.stdoutText = "Success\r\n";
    // The slow install's 20-second sleep is cut short by the close; the test only waits a few
    // seconds for the window to go.
    slow.sleepMs = 20000; // ended by the close long before
    ASSERT_TRUE(doubles::SetScenario("adb", "install", slow));
    doubles::ClearLogs();
    // The close comes once the new version is on its way.
    const UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
        const std::vector<std::string> lines = doubles::LogLines("adb");
        if (!lines.empty() && lines.back().find(" install ") != std::string::npos) {
            KillTimer(nullptr, timer);
            if (HWND w = FindWindowW(L"TfrmMain", nullptr))
                PostMessageW(w, WM_CLOSE, 0, 0);
        }
    });
    const HWND window = form.Handle();
    // IDYES answers both boxes: first the remedy's question, then the question the close raises
    // while the install runs.
    BoxAnswer = IDYES;
    Boxes.clear();
    Click(form.lblRemedy);
    KillTimer(nullptr, id);
    ASSERT_EQ(Boxes.size(), 2u); // the remedy's question, then the close's
    EXPECT_EQ(Boxes[1].text, "正在安装，确定要退出吗？");
    // The cancelled status must say what the phone now has: the old version removed, the new one
    // not installed.
    EXPECT_EQ(form.lblHintInfo->Text(), "已取消：旧版已卸载，新版未安装");
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 5000));
}

// Two phones → picker → the second phone → a downgrade → "卸载旧版后安装" → Yes →
// uninstall and install on that phone → success.
TEST_F(OutcomesTest, WalkFromThePickerThroughADowngradeToSuccess) {
    const std::string apk = Fixture("apk/zh_label.apk");
    AdbAnswers("devices -l", kTwoPhones);
    // Scenario keys start with "-s emulator-5554", so these answers apply to that phone's commands
    // only.
    AdbAnswers("-s emulator-5554 shell getprop ro.build.version.sdk", "33\r\n");
    AdbAnswers("-s emulator-5554 install", "Performing Streamed Install\r\n",
               "adb: failed to install " + apk +
                   ": Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update "
                   "version code 3 is older than current 7]\r\n");
    AdbAnswers("-s emulator-5554 uninstall", "Success\r\n");
    auto& form = StartWith(apk);

    ASSERT_TRUE(PressAndPick(form, 1).shown);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装失败！手机上已装有更新的版本");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    ASSERT_TRUE(form.lblRemedy->Visible());
    EXPECT_EQ(form.lblRemedy->Text(), "卸载旧版后安装");

    // The second install on the chosen phone succeeds; the expected commands below are the failed
    // install, the uninstall and the new install, each with "-s emulator-5554".
    AdbAnswers("-s emulator-5554 install", "Performing Streamed Install\r\nSuccess\r\n");
    BoxAnswer = IDYES;
    Click(form.lblRemedy);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].text.find("数据"), std::string::npos);
    EXPECT_EQ(PhoneCommands(), (std::vector<std::string>{
                                   Adb("-s emulator-5554 install -r \"" + apk + "\""),
                                   Adb(std::string("-s emulator-5554 uninstall ") + kPackage),
                                   Adb("-s emulator-5554 install -r \"" + apk + "\""),
                               }));
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clGreen);
}

// ---- the signature and the phone's copy

namespace {

// A package signed with v1, v2 and v3 schemes, and the package name the badging below reports for
// it.
constexpr char kSigned[] = "signing/apk/rsa2048-all.apk";
constexpr char kSigningPackage[] = "com.pomelux.signing";

// What aapt prints of the signing fixtures, with the version the table needs.
std::string SigningBadging(int versionCode, const std::string& versionName) {
    // aapt-style output for the signing fixtures, CRLF-ended, with an empty label and icon;
    // versionCode and versionName are what the downgrade cases compare with the phone's copy.
    return "package: name='com.pomelux.signing' versionCode='" + std::to_string(versionCode) +
           "' versionName='" + versionName +
           "' compileSdkVersion='29'\r\nsdkVersion:'14'\r\ntargetSdkVersion:'30'\r\n"
           "application: label='' icon=''\r\n";
}

// The phone's copy as `dumpsys package` prints it, the lines around those read included.
std::string PhoneCopy(int code, const std::string& name, const std::string& signer) {
    // The dumpsys text of an installed copy, with unrelated lines around; the window is expected
    // to read versionCode, versionName and the signer inside "signatures:[...]".
    return "Packages:\n  Package [com.pomelux.signing] (a41c3f2):\n    appId=10234\n"
           "    versionCode=" +
           std::to_string(code) + " minSdk=14 targetSdk=30\n    versionName=" + name +
           "\n    apkSigningVersion=3\n    signatures=PackageSignatures{9a8b7c6 version:3, "
           "signatures:[" +
           signer + "], past signatures:[]}\n    installPermissionsFixed=true\n";
}

// The fixture's signer as dumpsys names it: Java's hash code of the certificate.
std::string SignerHash(const std::string& fixture) {
    // Verifies the fixture's signatures with the SDK levels read from the package, then formats
    // the first signer's JavaArraysHashCode as unpadded lowercase hex; at(0) throws if no signer
    // was found. Eight hex digits and the terminating zero fit in hex.
    auto zip = std::make_shared<const apk::TZipReader>(apk::OpenFileForReading(Fixture(fixture)));
    const signing::TSignatureReport report =
        signing::VerifyApkSignatures(zip, signing::ReadPackageSdk(*zip));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x",
                  static_cast<uint32_t>(signing::JavaArraysHashCode(report.signers.at(0).der)));
    return hex;
}

} // namespace

TEST_F(OutcomesTest, TheSignerIsShownAndABrokenSignatureIsRefused) {
    AdbAnswers("devices -l", kOnePhone);
    AdbAnswers("install", "Success\r\n");
    AaptPrints(SigningBadging(1, "1.0"));
    auto& form = Start(WithApk(Fixture(kSigned)));
    // The signature line shows the signer's names and the first four bytes of the certificate's
    // SHA-256, uppercase, colon-joined, ended with an ellipsis; the hint lists the verified
    // schemes and a longer fingerprint.
    EXPECT_EQ(form.txtSignature->Text(), "Pomelux rsa2048（Pomelux Test）  AC:A4:FF:6B…");
    EXPECT_EQ(form.txtSignature->FontColor(), ui::clWindowText);
    const std::string hint = form.txtSignature->Hint();
    EXPECT_NE(hint.find("签名已验证（v1、v2、v3）"), std::string::npos) << hint;
    EXPECT_NE(hint.find("SHA-256：AC:A4:FF:6B:06:4F"), std::string::npos) << hint;

    // A byte changed after signing, or no signature at all: red, the reason, and
    // nothing reaches the phone.
    const struct {
        const char* fixture;
        std::string reason;
    } refused[] = {
        {"signing/apk/rsa2048-all-member-byte.apk", "安装包在签名后被改动过，手机会拒绝安装"},
        {"signing/apk/unsigned.apk", "安装包没有签名，手机会拒绝安装"},
    };
    // A changed byte or a missing signature must show a red reason at load, and the install press
    // must repeat it after "无法安装：" without running adb even for the device list.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.fixture);
        Restart();
        AaptPrints(SigningBadging(1, "1.0"));
        auto& broken = Start(WithApk(Fixture(c.fixture)));
        EXPECT_EQ(broken.txtSignature->Text(), c.reason);
        EXPECT_EQ(broken.txtSignature->FontColor(), ui::clRed);
        Click(broken.btnInstall);
        EXPECT_EQ(broken.lblHintInfo->Text(), "无法安装：" + c.reason);
        EXPECT_EQ(broken.lblHintInfo->FontColor(), ui::clRed);
        EXPECT_TRUE(doubles::LogLines("adb").empty());
    }
}

TEST_F(OutcomesTest, ThePhonesCopyIsToldAndAskedAboutBeforeAnythingIsSent) {
    const std::string apk = Fixture(kSigned);
    const std::string ours = SignerHash(kSigned);
    const std::string install = Adb("install -r \"" + apk + "\"");
    const std::string dumpsys = Adb(std::string("shell dumpsys package ") + kSigningPackage);
    const std::string uninstall = Adb(std::string("uninstall ") + kSigningPackage);
    struct Case {
        const char* name;
        std::string phone;
        int answer;
        const char* asked; // the status line while the box asks; nullptr: no box
        std::vector<std::string> commands;
    };
    // The package is versionCode 5 ("1.5"). A phone copy of 3 or 5 with our signer installs
    // without a box; 9 asks about a downgrade; another signer asks about replacing it; "Yes"
    // uninstalls first.
    const Case cases[] = {
        {"upgrade", PhoneCopy(3, "1.3", ours), IDNO, nullptr, {dumpsys, install}},
        {"reinstall", PhoneCopy(5, "1.5", ours), IDNO, nullptr, {dumpsys, install}},
        {"downgrade, no",
         PhoneCopy(9, "1.9", ours),
         IDNO,
         "手机上的 1.9 比这个安装包新，将降级到 1.5",
         {dumpsys}},
        {"downgrade, yes",
         PhoneCopy(9, "1.9", ours),
         IDYES,
         "手机上的 1.9 比这个安装包新，将降级到 1.5",
         {dumpsys, uninstall, install}},
        {"another signer, no",
         PhoneCopy(3, "1.3", "1234abcd"),
         IDNO,
         "手机上的这个应用由别人签名，不能直接覆盖安装",
         {dumpsys}},
        {"another signer, yes",
         PhoneCopy(3, "1.3", "1234abcd"),
         IDYES,
         "手机上的这个应用由别人签名，不能直接覆盖安装",
         {dumpsys, uninstall, install}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        AdbAnswers("devices -l", kOnePhone);
        // API 34 passes the minimum-SDK check, so every case reaches the dumpsys question.
        AdbAnswers("shell getprop ro.build.version.sdk", "34\r\n");
        AdbAnswers(std::string("shell dumpsys package ") + kSigningPackage, c.phone);
        AdbAnswers("install", "Success\r\n");
        AdbAnswers("uninstall", "Success\r\n");
        AaptPrints(SigningBadging(5, "1.5"));
        auto& form = Start(WithApk(apk));
        form.ckbIsClose->SetChecked(false);
        // What the status line said and the phone had got when the box asked.
        std::vector<std::string> statusAtBox, commandsAtBox;
        // The hook records the status line and the commands sent at the moment the box asks; both
        // cases that ask expect only the dumpsys question sent by then, with "No" as the default
        // button.
        ui::Application().SetMessageBoxHook(
            [&](HWND, const std::string& text, const std::string&, UINT flags) {
                statusAtBox.push_back(form.lblHintInfo->Text());
                commandsAtBox = CommandsAfterTheChecks();
                EXPECT_EQ(flags & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON2)); // "No"
                EXPECT_NE(text.find("数据"), std::string::npos) << text;
                return c.answer;
            });
        Click(form.btnInstall);
        EXPECT_EQ(CommandsAfterTheChecks(), c.commands);
        if (c.asked) {
            ASSERT_EQ(statusAtBox.size(), 1u);
            EXPECT_EQ(statusAtBox[0], c.asked);
            EXPECT_EQ(commandsAtBox, std::vector<std::string>{dumpsys});
        } else {
            EXPECT_TRUE(statusAtBox.empty());
        }
        if (c.commands.back() == install) {
            EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
        }
        // The hook is replaced at the end of each case because the old one refers by reference to
        // this case's locals and c, which end with the loop body.
        ui::Application().SetMessageBoxHook(
            [](HWND, const std::string&, const std::string&, UINT) { return IDNO; });
    }
}

// The built-in host against the device double, which prints the phone's copy as a
// phone does: a downgrade is asked about with nothing sent, "No" leaves it so, "Yes"
// uninstalls the phone's copy and sends the package.
TEST_F(OutcomesTest, TheBuiltInHostAsksThePhoneBeforeSending) {
    // With the adb tool removed, the window must use its built-in host; the device double, started
    // in the tool folder without its last character, plays a phone at API 34 holding version 9
    // ("1.9") signed by our signer.
    ASSERT_TRUE(doubles::RemoveTool("adb"));
    doubles::TDouble phone(doubles::ToolFolder().substr(0, doubles::ToolFolder().size() - 1),
                           "--getprop ro.build.version.sdk=34 --installed " +
                               std::string(kSigningPackage) + ":9:1.9:" + SignerHash(kSigned));
    ASSERT_NE(phone.Port(), 0);
    const std::uint16_t port = phone.Port();
    // The host's server gets a free port, looks for emulators only at the double's port and skips
    // USB; the ScopeExit below removes this setup when the test ends.
    app::TfrmMain::SetHostBridgeSetup([port](app::THostBridgeOptions& options) {
        options.serverPort = doubles::FreePort();
        options.emulatorPorts = {port};
        options.useUsb = false;
    });
    const auto restore = base::ScopeExit([] { app::TfrmMain::SetHostBridgeSetup(nullptr); });
    AaptPrints(SigningBadging(5, "1.5"));
    auto& form = Start(WithApk(Fixture(kSigned)));
    form.ckbIsClose->SetChecked(false);
    // "No" to the downgrade: the phone log must show the dumpsys question but no received stream
    // and no uninstall.
    BoxAnswer = IDNO;
    Click(form.btnInstall);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].text.find("1.9"), std::string::npos) << Boxes[0].text;
    std::string log = phone.Log();
    EXPECT_NE(log.find("dumpsys package com.pomelux.signing"), std::string::npos) << log;
    EXPECT_EQ(log.find("received stream"), std::string::npos) << log;
    EXPECT_EQ(log.find("uninstall"), std::string::npos) << log;

    // "Yes": the phone log must show the uninstall and, after it, the received package stream.
    BoxAnswer = IDYES;
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    log = phone.Log();
    const size_t uninstall = log.find("uninstall");
    ASSERT_NE(uninstall, std::string::npos) << log;
    EXPECT_NE(log.find("received stream", uninstall), std::string::npos) << log;
}

// ---- verdicts the phone's own way

namespace {

// A package of the signature table (scripts/signing-table.py) and what apksigner
// said of it.
std::string TableFixture(const std::string& name) {
    // The table's packages sit beside a ".verdict.txt" of the verifier's words about each.
    return Fixture("signing/table/" + name + ".apk");
}

// The first four bytes of the signer's SHA-256 as the 签名 line shows them, from
// apksigner's words kept beside the package.
std::string SignerFingerprint(const std::string& name) {
    // Reads the verdict text and takes the eight hex digits after the first signer's SHA-256
    // marker, uppercased in pairs joined by ':' and ended with "…", as in "AC:A4:FF:6B…"; an empty
    // string means the marker is missing.
    const std::string text = wintest::ReadText(Fixture("signing/table/" + name + ".verdict.txt"));
    const std::string marker = "Signer #1 certificate SHA-256 digest: ";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    std::string shown;
    for (size_t i = 0; i < 4; ++i) {
        if (i)
            shown += ':';
        for (char c : text.substr(at + marker.size() + 2 * i, 2))
            shown += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return shown + "…";
}

// aapt-style output for the table packages, varying only the minimum and target SDK levels.
std::string TableBadging(int minSdk, int targetSdk) {
    return "package: name='com.pomelux.signing' versionCode='1' versionName='1.0' "
           "compileSdkVersion='29'\r\nsdkVersion:'" +
           std::to_string(minSdk) + "'\r\ntargetSdkVersion:'" + std::to_string(targetSdk) +
           "'\r\napplication: label='Signing' icon=''\r\n";
}

} // namespace

// A JAR signature whose digest is SHA-384 (apksigner verifies it from Android 4.3
// on): the signer is named in the window's normal colour, and the package goes to
// the phone (the device double, through the built-in host) and installs.
TEST_F(OutcomesTest, AnSha384JarSignatureShowsItsSignerAndInstalls) {
    const std::string name = "v1-rsa-sha384-min18";
    // Guards against a verdict file without a first-signer digest, which would make the expected
    // text below just the names.
    ASSERT_FALSE(SignerFingerprint(name).empty());
    ASSERT_TRUE(doubles::RemoveTool("adb"));
    doubles::TDouble phone(doubles::ToolFolder().substr(0, doubles::ToolFolder().size() - 1),
                           "--getprop ro.build.version.sdk=34");
    ASSERT_NE(phone.Port(), 0);
    const std::uint16_t port = phone.Port();
    app::TfrmMain::SetHostBridgeSetup([port](app::THostBridgeOptions& options) {
        options.serverPort = doubles::FreePort();
        options.emulatorPorts = {port};
        options.useUsb = false;
    });
    const auto restore = base::ScopeExit([] { app::TfrmMain::SetHostBridgeSetup(nullptr); });
    // A minimum SDK of 18 matches the Android 4.3 floor from which a SHA-384 JAR signature
    // verifies.
    AaptPrints(TableBadging(18, 29));
    auto& form = Start(WithApk(TableFixture(name)));
    form.ckbIsClose->SetChecked(false);
    EXPECT_EQ(form.txtSignature->Text(),
              "Pomelux rsa2048（Pomelux Test）  " + SignerFingerprint(name));
    EXPECT_EQ(form.txtSignature->FontColor(), ui::clWindowText);
    const std::string hint = form.txtSignature->Hint();
    EXPECT_NE(hint.find("签名已验证（v1）"), std::string::npos) << hint;
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clGreen);
    EXPECT_NE(phone.Log().find("received stream"), std::string::npos) << phone.Log();
    EXPECT_TRUE(Boxes.empty());
}

// One valid signature over 2 MB of signed data, listed 10,000 times: the window
// shows the verdict apksigner gives (it verifies), and "关闭" pressed while the
// check runs ends the check and the window, with no verdict shown meanwhile.
TEST_F(OutcomesTest, TheLyingBlockShowsItsVerdictAndACloseDuringItsCheckEndsTheWindow) {
    const std::string name = "v2-lying-block";
    AaptPrints(TableBadging(24, 30));
    {
        // First pass: the verdict for this package is a verified v2 signature, shown in the normal
        // colour.
        auto& form = Start(WithApk(TableFixture(name)));
        EXPECT_EQ(form.txtSignature->Text(),
                  "Pomelux rsa2048（Pomelux Test）  " + SignerFingerprint(name));
        EXPECT_EQ(form.txtSignature->FontColor(), ui::clWindowText);
        EXPECT_NE(form.txtSignature->Hint().find("签名已验证（v2）"), std::string::npos)
            << form.txtSignature->Hint();
    }

    Restart();
    AaptPrints(TableBadging(24, 30));
    // Every text the 签名 line is given, seen as the window sets it; "关闭" is posted
    // the moment it says the check runs, so the check's own message pass takes it.
    struct TSeen {
        HWND signature = nullptr, close = nullptr;
        std::vector<std::string> texts;
        bool pressed = false;
    };
    static TSeen seen;
    seen = {};
    // The form is built by hand instead of through Start so the hook can be installed after the
    // controls exist but before Show starts the check.
    Form = std::make_unique<app::TfrmMain>(WithApk(TableFixture(name)));
    Form->CreateForm();
    seen.signature = Form->txtSignature->Handle();
    seen.close = Form->btnClose->Handle();
    // A call-window hook on this thread sees every WM_SETTEXT sent to the signature field. On the
    // first "正在校验…" it posts, not sends, a BN_CLICKED for the close button, so the message pass
    // inside the running check takes it.
    const HHOOK hook = SetWindowsHookExW(
        WH_CALLWNDPROC,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
            if (code == HC_ACTION && message->hwnd == seen.signature &&
                message->message == WM_SETTEXT && message->lParam) {
                seen.texts.push_back(
                    win::Narrow(reinterpret_cast<const wchar_t*>(message->lParam)));
                if (seen.texts.back() == "正在校验…" && !seen.pressed) {
                    seen.pressed = true;
                    PostMessageW(GetParent(seen.close), WM_COMMAND,
                                 MAKEWPARAM(GetDlgCtrlID(seen.close), BN_CLICKED),
                                 reinterpret_cast<LPARAM>(seen.close));
                }
            }
            return CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    const HWND window = Form->Handle();
    Form->Show();
    // The close must end the check and the window within 60 seconds.
    const bool closed = PumpUntil([&] { return !IsWindow(window); }, 60000);
    UnhookWindowsHookEx(hook);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(seen.pressed);
    ASSERT_FALSE(seen.texts.empty());
    // The last text given to the field is still the checking text: no verdict was set after the
    // close.
    EXPECT_EQ(seen.texts.back(), "正在校验…");
    EXPECT_TRUE(Boxes.empty());
    Form.reset();
    // The window ended the application's run on its own here, so the form is dropped and the
    // application's terminated state cleared by hand.
    ui::Application().ClearTerminated();
}

// A package the phone refuses, opened from a folder named "Success": adb repeats the
// path in its failure line, and that is no success. The window says why it failed.
TEST_F(OutcomesTest, ARefusalFromAFolderNamedSuccessIsAFailure) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A folder and file both named "Success" in the temp folder put that word into adb's echo of
    // the path; the folder's creation result is not checked, and the ScopeExit removes both.
    const std::string folder = win::Narrow(temp) + "Success\\";
    CreateDirectoryW(win::Wide(folder).c_str(), nullptr);
    const std::string apk = folder + "Success.apk";
    ASSERT_TRUE(CopyFileW(win::Wide(Fixture(kSigned)).c_str(), win::Wide(apk).c_str(), FALSE));
    const auto removed = base::ScopeExit([&] {
        DeleteFileW(win::Wide(apk).c_str());
        RemoveDirectoryW(win::Wide(folder).c_str());
    });
    // A newer adb prints the path inside its stderr failure line; an older one prints push and pm
    // lines with the path on stdout, then a bare Failure line.
    const struct {
        const char* name;
        std::string out, err;
    } answers[] = {
        {"adb's failure line", "Performing Streamed Install\r\n",
         "adb: failed to install " + apk +
             ": Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: Failed to collect certificates "
             "from /data/app/vmdl1234.tmp/base.apk]\r\n"},
        {"an older adb's push and pm lines",
         apk + ": 1 file pushed. 9.8 MB/s (12345 bytes in 0.001s)\r\n\tpkg: "
               "/data/local/tmp/Success.apk\r\nFailure [INSTALL_PARSE_FAILED_NO_CERTIFICATES]\r\n",
         ""},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        Restart();
        AdbAnswers("devices -l", kOnePhone);
        AdbAnswers("install", a.out, a.err);
        AaptPrints(SigningBadging(1, "1.0"));
        auto& form = Start(WithApk(apk));
        form.ckbIsClose->SetChecked(false);
        Click(form.btnInstall);
        ASSERT_FALSE(PhoneCommands().empty());
        EXPECT_NE(PhoneCommands().back().find("install"), std::string::npos);
        const std::string status = form.lblHintInfo->Text();
        EXPECT_NE(status, "程序安装成功！");
        // The status must start as a failure and give the unsigned-or-damaged reason drawn from
        // INSTALL_PARSE_FAILED_NO_CERTIFICATES.
        EXPECT_EQ(status.rfind("程序安装失败", 0), 0u) << status;
        EXPECT_NE(status.find("安装包未签名或已损坏"), std::string::npos) << status;
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    }
}
