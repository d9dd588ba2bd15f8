// A phone without a cable, through the "无线连接" window with no adb.exe: the
// program's own pairing (a wrong code first: a clear message, nothing stored; then
// the right one), the phone's connect port found by mDNS under its GUID and connected
// with TLS, listed by the phone picker beside an emulator, and the package installed
// onto it over TLS by the built-in host, as onto any phone. Started again, the
// program finds the paired phone on the network by its GUID at its port of now; a
// phone that forgot this PC is said to. The phone is tests/wireless/phone_double
// (Debian's android-libboringssl) on 127.0.0.1, advertised by python3-zeroconf,
// started by tests/wireless/window-wine.sh inside a loopback-only network namespace.
#include "DeviceDoubles.h"
#include "WinTest.h"

#include "app/WirelessDialog.h"

#include <cstdlib>

namespace {

using namespace wintest;

constexpr char kSigned[] = "signing/apk/rsa2048-all.apk";
constexpr char kGuid[] = "adb-WINE0002-Xy7Qm2";

std::string SignedBadging() {
    return "package: name='com.pomelux.signing' versionCode='1' versionName='1.0' "
           "compileSdkVersion='29'\r\nsdkVersion:'14'\r\ntargetSdkVersion:'30'\r\n"
           "application: label='' icon=''\r\n";
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string PhoneLog() {
    return ReadText("Z:" + Env("POMELUX_PHONE_LOG"));
}

// What the timer does in the open window: a press with a wrong code, then with the
// right one, then it waits for the phone to be connected and closes the window.
struct TPlay {
    std::string pairAddress;
    int step = 0;
    bool inside = false, done = false;
    std::string wrongStatus, configAfterWrong, lastStatus;
    ULONGLONG waitingSince = 0;
};
TPlay* gPlay = nullptr;

void Press(HWND dialog, const std::string& address, const std::string& code) {
    SetDlgItemTextW(dialog, app::kWirelessAddressId, win::Wide(address).c_str());
    SetDlgItemTextW(dialog, app::kWirelessCodeId, win::Wide(code).c_str());
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(app::kWirelessPairId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, app::kWirelessPairId)));
}

void CALLBACK PlayStep(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"无线连接");
    if (!dialog || !gPlay || gPlay->done || gPlay->inside)
        return;
    gPlay->inside = true; // a press pumps messages while the phone answers
    const auto status = [dialog] { return WindowText(GetDlgItem(dialog, app::kWirelessStatusId)); };
    switch (gPlay->step) {
    case 0:
        Press(dialog, gPlay->pairAddress, "000000");
        gPlay->wrongStatus = status();
        gPlay->configAfterWrong = ReadText(ConfigPath());
        gPlay->step = 1;
        break;
    case 1:
        Press(dialog, gPlay->pairAddress, "482913");
        gPlay->waitingSince = GetTickCount64();
        gPlay->step = 2;
        break;
    default:
        // Paired; the window connects once mDNS shows the phone's connect port.
        gPlay->lastStatus = status();
        if (gPlay->lastStatus.find("已连接") != std::string::npos ||
            GetTickCount64() - gPlay->waitingSince > 60000) {
            gPlay->done = true;
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        }
        break;
    }
    gPlay->inside = false;
}

// Waits in the open window until its status holds `want` (or half a minute has
// passed), then closes it; the status it last saw.
struct TWatch {
    std::string want, lastStatus;
    ULONGLONG since = 0;
    bool done = false;
};
TWatch* gWatch = nullptr;

void CALLBACK WatchStep(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"无线连接");
    if (!dialog || !gWatch || gWatch->done)
        return;
    gWatch->lastStatus = WindowText(GetDlgItem(dialog, app::kWirelessStatusId));
    if (gWatch->lastStatus.find(gWatch->want) != std::string::npos ||
        GetTickCount64() - gWatch->since > 30000) {
        gWatch->done = true;
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    }
}

class WirelessInstallTest : public TWindowTest {
  protected:
    void SetUp() override {
        TWindowTest::SetUp();
        ASSERT_TRUE(doubles::RemoveTool("adb")); // the program's own pairing and host
        Folder = doubles::TempFolder("wireless");
    }
    void TearDown() override {
        TWindowTest::TearDown();
        app::TfrmMain::SetHostBridgeSetup(nullptr);
        doubles::RestoreTool("adb");
        doubles::RemoveTree(Folder);
    }
    std::string Folder;
};

TEST_F(WirelessInstallTest, PairedByCodeTheInstallGoesOverTls) {
    const std::string pairPort = Env("POMELUX_PHONE_PAIR_PORT");
    if (pairPort.empty())
        GTEST_SKIP() << "run by tests/wireless/window-wine.sh beside the phone double";
    // An emulator beside it, so the phone picker opens and lists both.
    doubles::TDouble emulator(Folder, "");
    ASSERT_NE(emulator.Port(), 0);
    const std::string keys = Folder;
    const std::uint16_t emulatorPort = emulator.Port();
    app::TfrmMain::SetHostBridgeSetup([keys, emulatorPort](app::THostBridgeOptions& options) {
        options.serverPort = doubles::FreePort(); // no adb server
        options.emulatorPorts = {emulatorPort};
        options.useUsb = false;
        options.keyFolder = keys; // a key of the test's own, made at pairing
    });
    AaptPrints(SignedBadging());
    auto& form = Start(WithApk(Fixture(kSigned)));
    form.ckbIsClose->SetChecked(false);
    // The package's window has its own way to the "无线连接" window.
    auto* link = form.FindAs<ui::TControl>("lblWirelessInstall");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->Visible());
    EXPECT_EQ(link->Text(), "【无线连接手机】");

    TPlay play;
    play.pairAddress = "127.0.0.1:" + pairPort;
    gPlay = &play;
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, PlayStep);
    Click(link); // returns when the window is closed
    KillTimer(nullptr, timer);
    gPlay = nullptr;

    // The wrong code: the program's own words, and nothing kept.
    EXPECT_NE(play.wrongStatus.find("配对码错误"), std::string::npos) << play.wrongStatus;
    EXPECT_EQ(play.configAfterWrong.find("WirelessPhones"), std::string::npos)
        << play.configAfterWrong;
    ASSERT_TRUE(play.done);
    ASSERT_NE(play.lastStatus.find(
                  "已连接Wine_Phone（127.0.0.1:" + Env("POMELUX_PHONE_CONNECT_PORT") + "）"),
              std::string::npos)
        << play.lastStatus;
    const std::string log = PhoneLog();
    EXPECT_NE(log.find("pairing wrong code"), std::string::npos) << log;
    EXPECT_NE(log.find("pairing ok"), std::string::npos) << log;
    // Remembered with its GUID, model and where it was connected.
    const std::string config = ReadText(ConfigPath());
    EXPECT_NE(config.find(std::string("Phone1=") + kGuid +
                          "|Wine_Phone|127.0.0.1:" + Env("POMELUX_PHONE_CONNECT_PORT")),
              std::string::npos)
        << config;

    // "安装": the built-in host finds the phone beside the emulator, the picker lists
    // it like any phone, and the package goes inside TLS.
    const std::string connectAt = "127.0.0.1:" + Env("POMELUX_PHONE_CONNECT_PORT");
    const TPickerSeen picked = AnswerPicker(1, [&] { Click(form.btnInstall); });
    ASSERT_EQ(picked.items.size(), 2u);
    EXPECT_NE(picked.items[1].find(connectAt), std::string::npos) << picked.items[1];
    EXPECT_TRUE(PumpUntil([&] { return form.lblHintInfo->Text() == "程序安装成功！"; }, 60000))
        << form.lblHintInfo->Text();
    const std::string bytes = ReadText(Fixture(kSigned));
    const std::string received = "received stream bytes " + std::to_string(bytes.size()) +
                                 " fnv1a64 " + doubles::Fnv1aHex(bytes);
    const std::string after = PhoneLog();
    EXPECT_NE(after.find(received), std::string::npos) << after;

    // The program started again later, the phone's port no longer the one kept: the
    // phone is found on the network by its GUID and the install goes to it, with
    // no window opened.
    CloseForm();
    std::string kept = ReadText(ConfigPath());
    kept.replace(kept.find(connectAt), connectAt.size(), "127.0.0.1:1");
    ASSERT_TRUE(WriteText(ConfigPath(), kept));
    auto& again = Start(WithApk(Fixture(kSigned)));
    again.ckbIsClose->SetChecked(false);
    const TPickerSeen pickedAgain = AnswerPicker(1, [&] { Click(again.btnInstall); });
    ASSERT_EQ(pickedAgain.items.size(), 2u);
    EXPECT_NE(pickedAgain.items[1].find(connectAt), std::string::npos) << pickedAgain.items[1];
    EXPECT_TRUE(PumpUntil([&] { return again.lblHintInfo->Text() == "程序安装成功！"; }, 60000))
        << again.lblHintInfo->Text();
    const std::string last = PhoneLog();
    EXPECT_NE(last.find(received, last.find(received) + 1), std::string::npos) << last;
    EXPECT_EQ(emulator.Log().find("received"), std::string::npos) << emulator.Log();

    // The phone forgets this PC (its list of paired keys emptied): opening the window
    // again, the phone found on the network is connected to and refuses our key,
    // which the window says in the program's words.
    ASSERT_TRUE(WriteText("Z:" + Env("POMELUX_PHONE_KEYS"), ""));
    TWatch watch;
    watch.want = "手机已不再信任这台电脑，请重新配对";
    watch.since = GetTickCount64();
    gWatch = &watch;
    const UINT_PTR watching = SetTimer(nullptr, 0, 200, WatchStep);
    Click(again.FindAs<ui::TControl>("lblWirelessInstall"));
    KillTimer(nullptr, watching);
    gWatch = nullptr;
    EXPECT_NE(watch.lastStatus.find(watch.want), std::string::npos) << watch.lastStatus;
    EXPECT_NE(PhoneLog().find("tls refused unknown key"), std::string::npos) << PhoneLog();
}

} // namespace
