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
