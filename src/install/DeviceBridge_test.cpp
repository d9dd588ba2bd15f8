#include "install/DeviceBridge.h"
#include "install/FakeDeviceBridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace install {
namespace {

// Every bridge gets the same refusals, before the bridge's own code runs: the
// double's log stays empty, and the reason is the user's.
TEST(DeviceBridge, RefusesWhatWouldChangeTheCommandForEveryBridge) {
    struct TCase {
        const char* name;
        std::function<void(IDeviceBridge&)> call;
        const char* reason;
    };
    const TCase cases[] = {
        {"empty command", [](IDeviceBridge& b) { b.Shell("A1", ""); }, "空的手机命令"},
        {"command joined to another", [](IDeviceBridge& b) { b.Shell("A1", "getprop; rm -rf /"); },
         "手机命令含有不允许的字符"},
        {"command with a line end", [](IDeviceBridge& b) { b.Shell("", "id\nreboot"); },
         "手机命令含有不允许的字符"},
        {"name with a blank", [](IDeviceBridge& b) { b.Uninstall("A1", "com.a b"); },
         "包名“com.a b”不合规范，无法卸载"},
        {"name with a shell word", [](IDeviceBridge& b) { b.Uninstall("", "com.a;reboot"); },
         "包名“com.a;reboot”不合规范，无法卸载"},
        {"empty name", [](IDeviceBridge& b) { b.Uninstall("", ""); }, "包名“”不合规范，无法卸载"},
        {"no parts", [](IDeviceBridge& b) { b.InstallParts("A1", {}, {}); }, "没有要安装的文件"},
    };
    for (const TCase& c : cases) {
        TFakeDeviceBridge bridge;
        const std::unique_ptr<IDeviceBridge> worker = bridge.MakeWorkerBridge({});
        for (IDeviceBridge* b : {static_cast<IDeviceBridge*>(&bridge), worker.get()}) {
            try {
                c.call(*b);
                ADD_FAILURE() << c.name << ": not refused";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.reason) << c.name;
            }
        }
        EXPECT_TRUE(bridge.log.empty()) << c.name;
    }
}

TEST(DeviceBridge, PassesThePlainCommandsOn) {
    TFakeDeviceBridge bridge;
    bridge.shellAnswers["getprop ro.build.version.sdk"] = "34\n";
    EXPECT_EQ(bridge.Shell("A1", "getprop ro.build.version.sdk"), "34\n");
    EXPECT_EQ(bridge.Uninstall("", "com.example.app_2").text, "Success\r\n");
    const std::vector<std::string> expected = {"-s A1 shell getprop ro.build.version.sdk",
                                               "uninstall com.example.app_2"};
    EXPECT_EQ(bridge.log, expected);
}

} // namespace
} // namespace install
