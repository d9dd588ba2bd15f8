// The "无线连接" window under Wine: opened from the start window's link, its
// manual fields refused with a message each (adb.exe never run, nothing stored),
// and pairing through adb.exe (the tool double) with a wrong and a right code:
// only the right one is remembered in the configuration file.
#include "WinTest.h"

#include "app/WirelessDialog.h"

namespace {

using namespace wintest;

struct TStep {
    const char* address;
    const char* code;
    const char* adbPairOutput; // nullptr: adb.exe must not be asked
    const char* status;        // a piece of the status the window then shows
};

// The steps the timer plays in the open window, one per press of "配对".
const TStep kSteps[] = {
    {"", "482913", nullptr, "请填写手机上显示的IP地址和端口"},
    {"127.0.0.5", "482913", nullptr, "冒号和端口"},
    {"127.0.0.300:37123", "482913", nullptr, "0 到 255"},
    {"127.0.0.1:37123", "48291", nullptr, "六位数字"},
    {"127.0.0.1:37123", "48a913", nullptr, "六位数字"},
    {"127.0.0.1:37123", "482913", "Failed: Wrong password or connection was dropped.\r\n",
     "配对码错误"},
    {"127.0.0.1:37123", "４８２９１３",
     "Successfully paired to 127.0.0.1:37123 [guid=adb-R58M123-AbCdEf]\r\n", "已配对"},
};

struct TSeen {
    bool opened = false;
    std::string caption;
    std::vector<std::string> statuses;
    std::vector<std::size_t> pairLines; // adb.exe log lines after each step
    bool done = false;
};

TSeen* gSeen = nullptr;
std::size_t gStep = 0;
bool gInside = false;

std::size_t PairLines() {
    std::size_t n = 0;
    for (const std::string& line : doubles::LogLines("adb"))
        n += line.find(" pair ") != std::string::npos;
    return n;
}

void CALLBACK PlayStep(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowW(L"#32770", L"无线连接");
    if (!dialog || !gSeen || gSeen->done || gInside)
        return;
    gInside = true; // the press below pumps messages while adb.exe runs
    gSeen->opened = true;
    gSeen->caption = WindowText(dialog);
    if (gStep < std::size(kSteps)) {
        const TStep& s = kSteps[gStep];
        if (s.adbPairOutput) {
            doubles::TScenario scenario;
            scenario.stdoutText = s.adbPairOutput;
            doubles::SetScenario("adb", "pair 127.0.0.1:37123 482913", scenario);
        }
        SetDlgItemTextW(dialog, app::kWirelessAddressId, win::Wide(s.address).c_str());
        SetDlgItemTextW(dialog, app::kWirelessCodeId, win::Wide(s.code).c_str());
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(app::kWirelessPairId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, app::kWirelessPairId)));
        gSeen->statuses.push_back(WindowText(GetDlgItem(dialog, app::kWirelessStatusId)));
        gSeen->pairLines.push_back(PairLines());
        ++gStep;
    } else {
        gSeen->done = true;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    }
    gInside = false;
}

class WirelessTest : public TWindowTest {};

TEST_F(WirelessTest, ManualFieldsAndPairingThroughAdbExe) {
    auto& form = Start(ExeCommand());
    auto* link = form.FindAs<ui::TControl>("lblWireless");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Text(), "【无线连接手机】");
    EXPECT_TRUE(link->Visible());

    TSeen seen;
    gSeen = &seen;
    gStep = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, PlayStep);
    Click(link); // returns when the window is closed
    KillTimer(nullptr, timer);
    gSeen = nullptr;

    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.caption, "无线连接");
    ASSERT_EQ(seen.statuses.size(), std::size(kSteps));
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        EXPECT_NE(seen.statuses[i].find(kSteps[i].status), std::string::npos)
            << i << ": " << seen.statuses[i];
        if (kSteps[i].adbPairOutput)
            ++pairs;
        EXPECT_EQ(seen.pairLines[i], pairs) << "adb.exe runs after step " << i;
    }
    // The full-width code went to adb.exe as plain digits, and only the phone paired
    // with the right code is remembered.
    const auto log = doubles::LogLines("adb");
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                               return l.find("pair 127.0.0.1:37123 482913") != std::string::npos;
                           }),
              log.end());
    const std::string config = ReadText(ConfigPath());
    EXPECT_NE(config.find("[WirelessPhones]"), std::string::npos) << config;
    EXPECT_NE(config.find("Phone1=adb-R58M123-AbCdEf||"), std::string::npos) << config;
    EXPECT_EQ(config.find("Phone2="), std::string::npos) << config;
}

} // namespace
