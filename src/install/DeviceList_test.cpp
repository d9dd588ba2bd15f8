#include "install/DeviceList.h"

#include <gtest/gtest.h>

#include "install/AdbTool.h"

using namespace install;

TEST(DeviceList, NamesInThePicker) {
    struct Case {
        TDevice device;
        bool emulator;
        std::string label;
    };
    const Case cases[] = {
        {{"a1b2c3d4", "device", "begonia", "Redmi_Note_8_Pro"},
         false,
         "Redmi Note 8 Pro（a1b2c3d4）"},
        {{"a1b2c3d4", "device", "begonia", ""}, false, "begonia（a1b2c3d4）"},
        {{"R58M123", "device"}, false, "手机（R58M123）"},
        {{"emulator-5554", "device", "sdk_gphone64", "sdk_gphone64_x86_64"},
         true,
         "模拟器 sdk gphone64 x86 64（emulator-5554）"},
        {{"127.0.0.1:7555", "device"}, true, "模拟器（127.0.0.1:7555）"},
        // A phone reached by wireless debugging is a phone, not an emulator.
        {{"adb-R58M123-AbCdEf._adb-tls-connect._tcp", "device", "", "Pixel_7"},
         false,
         "Pixel 7（adb-R58M123-AbCdEf._adb-tls-connect._tcp）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsEmulator(c.device), c.emulator) << c.device.serial;
        EXPECT_EQ(DeviceLabel(c.device), c.label);
    }
}
