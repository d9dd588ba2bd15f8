#include "install/Remedy.h"

#include <gtest/gtest.h>

#include "install/DeviceState.h"
#include "install/FakeDeviceBridge.h"

using namespace install;

namespace {

// The remedy's install of one APK at path on the phone serial.
TInstallWith InstallOf(IDeviceBridge& bridge, std::string serial, std::string path) {
    return [&bridge, serial, path](const adb::TInstallOptions& options) {
        return bridge.Install(serial, path, options);
    };
}

} // namespace

TEST(Remedy, CommandsThatFollowEachRemedy) {
    struct Case {
        TRemedy remedy;
        std::string uninstallAnswer;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {TRemedy::RetryTestOnly, "", {"-s A1 install -r -t C:\\a.apk"}},
        {TRemedy::RetryBypassLowTargetSdk,
         "",
         {"-s A1 install -r --bypass-low-target-sdk-block C:\\a.apk"}},
        {TRemedy::UninstallThenInstall,
         "Success\r\n",
         {"-s A1 uninstall com.a", "-s A1 install -r C:\\a.apk"}},
        {TRemedy::UninstallThenInstall,
         "Failure [DELETE_FAILED_INTERNAL_ERROR]\r\n",
         {"-s A1 uninstall com.a"}},
        {TRemedy::None, "", {"-s A1 install -r C:\\a.apk"}},
    };
    for (const Case& c : cases) {
        TFakeDeviceBridge bridge;
        bridge.uninstallAnswer = {TReach::Answered, c.uninstallAnswer};
        adb::TInstallOptions options;
        ApplyRemedy(bridge, "A1", "com.a", c.remedy, options, InstallOf(bridge, "A1", "C:\\a.apk"));
        EXPECT_EQ(bridge.log, c.log) << static_cast<int>(c.remedy);
    }
    TFakeDeviceBridge bridge;
    bridge.uninstallAnswer = {TReach::Answered, "Failure [DELETE_FAILED_INTERNAL_ERROR]\r\n"};
    adb::TInstallOptions options;
    const TBridgeAnswer answer = ApplyRemedy(bridge, "", "com.a", TRemedy::UninstallThenInstall,
                                             options, InstallOf(bridge, "", "C:\\a.apk"));
    EXPECT_EQ(JudgeBridgeAnswer(answer, 30).statusText, "程序安装失败！手机上的旧版卸载失败");

    // An uninstall that never reached the phone: nothing is installed, and what
    // kept it from the phone is the answer.
    TFakeDeviceBridge gone;
    gone.uninstallAnswer = {TReach::PhoneGone, "A1"};
    const TBridgeAnswer lost = ApplyRemedy(gone, "A1", "com.a", TRemedy::UninstallThenInstall,
                                           options, InstallOf(gone, "A1", "C:\\a.apk"));
    EXPECT_EQ(JudgeBridgeAnswer(lost, 30).statusText, "程序安装失败！手机已断开连接");
    EXPECT_EQ(gone.log, std::vector<std::string>{"-s A1 uninstall com.a"});
}

TEST(Remedy, RefusesAnOddPackageName) {
    TFakeDeviceBridge bridge;
    adb::TInstallOptions options;
    EXPECT_THROW(ApplyRemedy(bridge, "", "com.a; reboot", TRemedy::UninstallThenInstall, options,
                             InstallOf(bridge, "", "C:\\a.apk")),
                 std::invalid_argument);
    EXPECT_TRUE(bridge.log.empty());
}

// The walk the window makes, on the device interface: two phones, the second
// chosen, a downgrade refused, the old version uninstalled, then installed.
TEST(Remedy, TwoPhonesDowngradeUninstallThenInstall) {
    TFakeDeviceBridge bridge;
    bridge.devices = {{"A1", "device", "p", "Pixel_7"}, {"emulator-5554", "device"}};
    bridge.installAnswers = {{TReach::Answered,
                              "Performing Streamed Install\r\nadb: failed to install C:\\a.apk: "
                              "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected]\r\n"},
                             {TReach::Answered, "Performing Streamed Install\r\nSuccess\r\n"}};
    const auto judgement = LookForPhones(bridge, [](int) { return true; });
    ASSERT_TRUE(judgement);
    ASSERT_EQ(judgement->situation, TPhoneSituation::SeveralReady);
    const std::string serial = judgement->ready[1].serial; // the user's choice

    adb::TInstallOptions options;
    const TInstallOutcome refused =
        JudgeBridgeAnswer(bridge.Install(serial, "C:\\a.apk", options), 34);
    EXPECT_EQ(refused.statusText, "程序安装失败！手机上已装有更新的版本");
    ASSERT_EQ(refused.remedy, TRemedy::UninstallThenInstall);
    EXPECT_EQ(RemedyLinkText(refused.remedy), "卸载旧版后安装");

    const TInstallOutcome done =
        JudgeBridgeAnswer(ApplyRemedy(bridge, serial, "com.a", refused.remedy, options,
                                      InstallOf(bridge, serial, "C:\\a.apk")),
                          34);
    EXPECT_EQ(done.verdict, TInstallVerdict::Success);
    const std::vector<std::string> log = {"devices -l", "-s emulator-5554 install -r C:\\a.apk",
                                          "-s emulator-5554 uninstall com.a",
                                          "-s emulator-5554 install -r C:\\a.apk"};
    EXPECT_EQ(bridge.log, log);
}
