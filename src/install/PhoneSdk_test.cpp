#include "install/PhoneSdk.h"

#include <gtest/gtest.h>

#include "install/FakeDeviceBridge.h"

using namespace install;
using namespace std::string_literals;

TEST(PhoneSdk, WhatGetpropPrints) {
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"34\r\n", 34},
        {"25\n", 25},
        {" 19 \r\r\n", 19},
        {"34\0\r\n"s, 34},
        {"", std::nullopt},
        {"\r\n", std::nullopt},
        {"error: device offline\n", std::nullopt},
        {"/system/bin/sh: getprop: not found\n", std::nullopt},
        {"REL\n", std::nullopt},
        {"0\n", std::nullopt},
        {"-1\n", std::nullopt},
        {"3 4\n", std::nullopt},
        {"99999999999999999999\n", std::nullopt},
        {"34\n35\n", std::nullopt},
    };
    for (const auto& [output, level] : cases)
        EXPECT_EQ(ParseSdkProperty(output), level) << output;

    TFakeDeviceBridge bridge;
    bridge.shellAnswers["getprop ro.build.version.sdk"] = "30\r\n";
    EXPECT_EQ(ReadPhoneApi(bridge, "A1"), 30);
    EXPECT_EQ(bridge.log, (std::vector<std::string>{"-s A1 shell getprop ro.build.version.sdk"}));
}
