#include "app/PhoneConfig.h"

#include "install/FakeDeviceBridge.h"

#include <gtest/gtest.h>

namespace {

TEST(PhoneConfig, AsksThePhoneAndFallsBackWhereItIsSilent) {
    const struct {
        const char* what;
        std::map<std::string, std::string> answers;
        bundle::TDeviceConfig want;
    } cases[] = {
        {"a modern phone",
         {{"getprop ro.product.cpu.abilist", "arm64-v8a,armeabi-v7a,armeabi\r\n"},
          {"wm density", "Physical density: 440\r\nOverride density: 400\r\n"},
          {"getprop ro.sf.lcd_density", "440\r\n"},
          {"getprop persist.sys.locale", "zh-Hans-CN\r\n"},
          {"getprop ro.product.locale", "en-US\r\n"}},
         {{"arm64-v8a", "armeabi-v7a", "armeabi"}, 400, {"zh-Hans-CN"}, 33}},
        {"no wm, no user locale: the build's values",
         {{"getprop ro.product.cpu.abilist", "x86\n"},
          {"wm density", "/system/bin/sh: wm: not found\n"},
          {"getprop ro.sf.lcd_density", "240\n"},
          {"getprop persist.sys.locale", "\n"},
          {"getprop ro.product.locale", "zh_CN\n"}},
         {{"x86"}, 240, {"zh-CN"}, 33}},
        {"a phone that answers nothing", {}, {{}, 0, {}, 33}},
    };
    for (const auto& c : cases) {
        install::TFakeDeviceBridge phone;
        phone.shellAnswers = c.answers;
        const bundle::TDeviceConfig got = app::ReadDeviceConfig(phone, "R58M", 33);
        EXPECT_EQ(got.abis, c.want.abis) << c.what;
        EXPECT_EQ(got.densityDpi, c.want.densityDpi) << c.what;
        EXPECT_EQ(got.locales, c.want.locales) << c.what;
        EXPECT_EQ(got.sdk, 33) << c.what;
        for (const std::string& line : phone.log)
            EXPECT_EQ(line.rfind("-s R58M shell ", 0), 0u) << line;
    }
}

} // namespace
