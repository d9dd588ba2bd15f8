#include "install/DeviceState.h"

#include <gtest/gtest.h>

#include "install/FakeDeviceBridge.h"

using namespace install;
using S = TPhoneSituation;

namespace {
TDevice Phone(std::string serial, std::string state) {
    return {std::move(serial), std::move(state)};
}
} // namespace

TEST(DeviceState, Situations) {
    struct Case {
        const char* what;
        std::vector<TDevice> devices;
        TPhoneSituation situation;
        std::size_t ready;
        std::string serial;
    };
    const Case cases[] = {
        {"nothing", {}, S::NoPhone, 0, ""},
        {"one phone", {Phone("A1", "device")}, S::OneReady, 1, ""},
        {"one emulator", {Phone("127.0.0.1:7555", "device")}, S::OneReady, 1, ""},
        {"one ready beside an unauthorized one",
         {Phone("B2", "unauthorized"), Phone("A1", "device")},
         S::OneReady,
         1,
         "A1"},
        {"two phones",
         {Phone("A1", "device"), Phone("emulator-5554", "device")},
         S::SeveralReady,
         2,
         ""},
        {"unauthorized", {Phone("A1", "unauthorized")}, S::Unauthorized, 0, ""},
        {"authorizing", {Phone("A1", "authorizing")}, S::Connecting, 0, ""},
        {"connecting beats unauthorized",
         {Phone("A1", "unauthorized"), Phone("B2", "connecting")},
         S::Connecting,
         0,
         ""},
        {"unauthorized beats offline",
         {Phone("A1", "offline"), Phone("B2", "unauthorized")},
         S::Unauthorized,
         0,
         ""},
        {"offline", {Phone("A1", "offline")}, S::Offline, 0, ""},
        {"recovery", {Phone("A1", "recovery")}, S::WrongMode, 0, ""},
        {"sideload", {Phone("A1", "sideload")}, S::WrongMode, 0, ""},
        {"bootloader", {Phone("A1", "bootloader")}, S::WrongMode, 0, ""},
        {"rescue", {Phone("A1", "rescue")}, S::WrongMode, 0, ""},
        {"held by another program", {Phone("usb:1", "busy")}, S::Busy, 0, ""},
        {"host and no permissions are no phones",
         {Phone("A1", "host"), Phone("B2", "no permissions")},
         S::NoPhone,
         0,
         ""},
    };
    for (const Case& c : cases) {
        const TDeviceJudgement j = JudgeDevices(c.devices);
        EXPECT_EQ(j.situation, c.situation) << c.what;
        EXPECT_EQ(j.ready.size(), c.ready) << c.what;
        EXPECT_EQ(j.serial, c.serial) << c.what;
    }
}

TEST(DeviceState, StatusOfEachSituation) {
    using C = TStatusColor;
    struct Case {
        TPhoneSituation situation;
        std::string text;
        TStatusColor color;
        bool link;
    };
    const Case cases[] = {
        {S::NoPhone, "未连接手机或驱动未安装好，请确认手机已连接上电脑，并已安装好手机驱动！",
         C::Red, true},
        {S::OneReady, "正在为手机安装程序，请等待程序安装完成提示...", C::WindowText, false},
        {S::SeveralReady, "连接了多部手机，请选择要安装的手机", C::WindowText, false},
        {S::Unauthorized, "手机未允许USB调试：请在手机弹窗中点“允许”，没有弹窗请撤销授权后重新插线",
         C::Red, false},
        {S::Connecting, "手机正在连接，请稍候再点“安装”", C::Red, false},
        {S::Offline, "手机连接异常，请重新插拔数据线或换一个USB口", C::Red, false},
        {S::WrongMode, "手机处于恢复或刷机模式，请重启手机进入系统后再安装", C::Red, false},
        {S::AdbNotAnswering, "adb 没有响应，未能检查手机连接，请重新插拔手机后再试", C::Red, true},
        {S::Busy, "手机正被其他程序占用，请关闭电脑上其他手机助手类程序后重新插拔手机", C::Red,
         false},
    };
    for (const Case& c : cases) {
        const TPhoneStatus& status = PhoneStatus(c.situation);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.color, c.color) << c.text;
        EXPECT_EQ(status.driverLink, c.link) << c.text;
        EXPECT_EQ(status.text.find_first_of("\r\n"), std::string_view::npos);
    }
}

TEST(DeviceState, LooksAgainWhileAPhoneConnects) {
    TFakeDeviceBridge bridge;
    bridge.devices = {Phone("A1", "authorizing")};
    bridge.laterDevices = {{Phone("A1", "authorizing")}, {Phone("A1", "device")}};
    std::vector<int> waits;
    const auto wait = [&](int ms) {
        waits.push_back(ms);
        return true;
    };
    const auto ready = LookForPhones(bridge, wait);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->situation, S::OneReady);
    EXPECT_EQ(waits, (std::vector<int>{500, 500}));

    // A phone that never finishes: ten looks after the first, then its state is told.
    bridge.devices = {Phone("A1", "connecting")};
    waits.clear();
    const auto stuck = LookForPhones(bridge, wait);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(stuck->situation, S::Connecting);
    EXPECT_EQ(waits.size(), 10u);

    // Nothing to wait for: one look.
    bridge.devices = {Phone("A1", "unauthorized")};
    bridge.log.clear();
    EXPECT_EQ(LookForPhones(bridge, wait)->situation, S::Unauthorized);
    EXPECT_EQ(bridge.log.size(), 1u);

    // The window closes while waiting: no judgement, so no installation.
    bridge.devices = {Phone("A1", "authorizing")};
    bridge.laterDevices = {{Phone("A1", "device")}};
    EXPECT_FALSE(LookForPhones(bridge, [](int) { return false; }));
}

// A bridge whose list came too late: no phone is "not answering", not "no phone";
// a phone it did list is used.
TEST(DeviceState, ListTooLateIsNotAnswering) {
    TFakeDeviceBridge bridge;
    bridge.notAnswering = true;
    const auto never = [](int) { return true; };
    EXPECT_EQ(LookForPhones(bridge, never)->situation, S::AdbNotAnswering);
    bridge.devices = {Phone("A1", "device")};
    EXPECT_EQ(LookForPhones(bridge, never)->situation, S::OneReady);
    bridge.notAnswering = false;
    bridge.devices.clear();
    EXPECT_EQ(LookForPhones(bridge, never)->situation, S::NoPhone);
}

TEST(DeviceState, PickerStartsOnTheLastChoice) {
    const std::vector<TDevice> ready = {Phone("A1", "device"), Phone("B2", "device")};
    EXPECT_EQ(PickerDefault(ready, ""), 0u);
    EXPECT_EQ(PickerDefault(ready, "B2"), 1u);
    EXPECT_EQ(PickerDefault(ready, "gone"), 0u);
}
