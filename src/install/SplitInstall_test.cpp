#include "install/SplitInstall.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace install {
namespace {

using namespace std::string_literals;

TEST(SplitInstall, AdbInstallMultipleCommandLine) {
    EXPECT_EQ(AdbInstallMultipleCommand("C:\\Pomelux\\", "", {"-r"},
                                        {"C:\\Temp\\{A}.apk", "C:\\Temp\\{B}.apk"}),
              "\"C:\\Pomelux\\adb\\adb.exe\" install-multiple -r \"C:\\Temp\\{A}.apk\" "
              "\"C:\\Temp\\{B}.apk\"");
    EXPECT_EQ(AdbInstallMultipleCommand("D:\\下载 工具\\", "adb-R58M 2._adb-tls-connect._tcp",
                                        {"-r", "-t"}, {"C:\\用户\\a b\\1.apk"}),
              "\"D:\\下载 工具\\adb\\adb.exe\" -s \"adb-R58M 2._adb-tls-connect._tcp\" "
              "install-multiple -r -t \"C:\\用户\\a b\\1.apk\"");
    // A trailing backslash must not escape the closing quote.
    EXPECT_EQ(AdbInstallMultipleCommand("X\\", "", {}, {"a\\"}),
              "\"X\\adb\\adb.exe\" install-multiple \"a\\\\\"");
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"-r"}, {"a\".apk"}), std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "a\"b", {"-r"}, {"a.apk"}),
                 std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"-r"}, {"a\n.apk"}), std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"--user 0"}, {"a.apk"}),
                 std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"-r"}, {}), std::invalid_argument);
}

// The words follow the options in one order, and each is one AdbInstallMultipleCommand takes.
TEST(SplitInstall, OptionWords) {
    using W = std::vector<std::string>;
    EXPECT_EQ(InstallOptionWords({}), W{"-r"});
    EXPECT_EQ(InstallOptionWords({.reinstall = false}), W{});
    EXPECT_EQ(InstallOptionWords({.reinstall = true, .testOnly = true, .bypassLowTargetSdk = true}),
              (W{"-r", "-t", "--bypass-low-target-sdk-block"}));
    EXPECT_NO_THROW(
        AdbInstallMultipleCommand("X\\", "", InstallOptionWords({true, true, true}), {"a.apk"}));
}

TEST(SplitInstall, AdbPushCommandLineAndItsAnswer) {
    EXPECT_EQ(AdbPushCommand("C:\\P\\", "emulator-5554", "C:\\Temp\\{A}.obb",
                             "/sdcard/Android/obb/com.a/main.7.com.a.obb"),
              "\"C:\\P\\adb\\adb.exe\" -s \"emulator-5554\" push \"C:\\Temp\\{A}.obb\" "
              "\"/sdcard/Android/obb/com.a/main.7.com.a.obb\"");
    EXPECT_EQ(AdbPushCommand("X\\", "", "a", "/b"), "\"X\\adb\\adb.exe\" push \"a\" \"/b\"");
    EXPECT_THROW(AdbPushCommand("X\\", "", "a", "/b\" \"/c"), std::invalid_argument);
    EXPECT_TRUE(IsPushSuccess("C:\\Temp\\{A}.obb: 1 file pushed, 0 skipped. 3.1 MB/s (2900 bytes "
                              "in 0.001s)\r\n"));
    EXPECT_FALSE(IsPushSuccess("adb: error: failed to copy 'a' to '/sdcard/b': remote No space "
                               "left on device\r\n"));
    EXPECT_FALSE(IsPushSuccess(""));
}

TEST(SplitInstall, ServiceForTheFeatures) {
    EXPECT_EQ(PackageServiceFor({"shell_v2", "cmd", "abb_exec", "stat_v2"}),
              TPackageService::AbbExec);
    EXPECT_EQ(PackageServiceFor({"shell_v2", "cmd"}), TPackageService::Cmd);
    EXPECT_EQ(PackageServiceFor({}), TPackageService::Pm);
}

TEST(SplitInstall, SessionServices) {
    const struct {
        TPackageService how;
        std::string create, write, commit, abandon;
    } cases[] = {
        {TPackageService::AbbExec,
         "abb_exec:package\0install-create\0-r\0-S\0"
         "123456"s,
         "abb_exec:package\0install-write\0-S\0"
         "1000\0"
         "42\0config.arm64_v8a.apk\0-"s,
         "abb_exec:package\0install-commit\0"
         "42"s,
         "abb_exec:package\0install-abandon\0"
         "42"s},
        {TPackageService::Cmd, "exec:cmd package install-create -r -S 123456",
         "exec:cmd package install-write -S 1000 42 config.arm64_v8a.apk -",
         "exec:cmd package install-commit 42", "exec:cmd package install-abandon 42"},
        {TPackageService::Pm, "exec:pm install-create -r -S 123456",
         "exec:pm install-write -S 1000 42 config.arm64_v8a.apk -", "exec:pm install-commit 42",
         "exec:pm install-abandon 42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionCreateService(c.how, {"-r"}, 123456), c.create);
        EXPECT_EQ(SessionWriteService(c.how, 1000, 42, "config.arm64_v8a.apk"), c.write);
        EXPECT_EQ(SessionCommitService(c.how, 42), c.commit);
        EXPECT_EQ(SessionAbandonService(c.how, 42), c.abandon);
    }
    for (const char* bad : {"", "a b.apk", "a;reboot", "../x.apk", "-r", "a'b.apk", "分包.apk"})
        EXPECT_THROW(SessionWriteService(TPackageService::Cmd, 1, 1, bad), std::invalid_argument)
            << bad;
    EXPECT_THROW(SessionCreateService(TPackageService::Cmd, {"; reboot"}, 1),
                 std::invalid_argument);
    EXPECT_THROW(SessionCommitService(TPackageService::Cmd, -1), std::invalid_argument);
}

TEST(SplitInstall, SessionAnswers) {
    EXPECT_EQ(ParseSessionCreated("Success: created install session [1234567]\n"), 1234567);
    EXPECT_EQ(ParseSessionCreated("\0Success: created install session [0]"s), 0);
    for (const char* bad :
         {"Failure [INSTALL_FAILED_INTERNAL_ERROR]", "Success: created install session []",
          "Success: created install session [12a]",
          "Success: created install session [99999999999]", "Success: created install session", "",
          "Error: ] [5"})
        EXPECT_EQ(ParseSessionCreated(bad), std::nullopt) << bad;
    EXPECT_TRUE(IsSessionSuccess("Success: streamed 1000 bytes\n"));
    EXPECT_TRUE(IsSessionSuccess("Success"));
    EXPECT_FALSE(IsSessionSuccess("Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for x]"));
    EXPECT_FALSE(IsSessionSuccess("adb: failed Success"));
}

} // namespace
} // namespace install
