/*
 * Checks byte for byte the service texts and shell lines that Services.cpp builds for each package
 * route, along with the quoting and path rules they rest on.
 */
#include "adb/Services.h"

#include <gtest/gtest.h>

namespace adb {
namespace {

TEST(ShellQuote, QuotesAndEscapes) {
    EXPECT_EQ(ShellQuote("plain"), "'plain'");
    EXPECT_EQ(ShellQuote(""), "''");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuote("$(rm -rf /); `x` \"y\" *"), "'$(rm -rf /); `x` \"y\" *'");
    EXPECT_EQ(ShellQuote("中文.apk"), "'中文.apk'");
    // The NUL case needs an explicit length of 3, since a plain literal would end at the NUL.
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)})
        EXPECT_THROW(ShellQuote(bad), TAdbError);
}

TEST(InstallServices, FollowTheOptions) {
    TInstallOptions plain;
    // An explicit length of 34 keeps the embedded NULs: 16 for abb_exec:package, 7 for install, 2
    // each for -r and -S, 3 for 123 and 4 separators. 123 stands in its own literal so that \0 and
    // 1 do not join into one octal escape.
    EXPECT_EQ(InstallService(TPackageService::AbbExec, plain, 123),
              std::string("abb_exec:package\0install\0-r\0-S\0"
                          "123",
                          34));
    EXPECT_EQ(InstallService(TPackageService::Cmd, plain, 123),
              "exec:cmd package install -r -S 123");
    EXPECT_EQ(PmInstallCommand(plain, "/data/local/tmp/a.apk"),
              "pm install -r '/data/local/tmp/a.apk'");
    // The flags go in member order: reinstall, testOnly, bypassLowTargetSdk.
    TInstallOptions all{true, true, true};
    EXPECT_EQ(InstallService(TPackageService::Cmd, all, 5),
              "exec:cmd package install -r -t --bypass-low-target-sdk-block -S 5");
    TInstallOptions none{false, false, false};
    EXPECT_EQ(PmInstallCommand(none, "/x"), "pm install '/x'");
}

// One quoting rule for every command: plain words go as they are, anything else is
// quoted, so a name from a package or a phone is one word to the phone's shell.
TEST(InstallServices, OneQuotingRuleForEveryWord) {
    EXPECT_EQ(ShellWords({"uninstall", "com.example.app"}), "uninstall com.example.app");
    EXPECT_EQ(ShellWords({"rm", "/data/local/tmp/a b.apk"}), "rm '/data/local/tmp/a b.apk'");
    EXPECT_EQ(ShellWords({"x;reboot", "$(id)", "it's", ""}), "'x;reboot' '$(id)' 'it'\\''s' ''");
    EXPECT_EQ(PackageService(TPackageService::Pm, {"install-commit", "7"}),
              "exec:pm install-commit 7");
    EXPECT_THROW(PackageService(TPackageService::Cmd, {"a\nb"}), TAdbError);
    EXPECT_THROW(PackageService(TPackageService::AbbExec, {std::string("a\0b", 3)}), TAdbError);
}

TEST(InstallServices, ServiceFollowsFeatures) {
    // Feature order does not matter, and abb_exec beats cmd.
    EXPECT_EQ(PackageServiceFor({"cmd", "abb_exec", "shell_v2"}), TPackageService::AbbExec);
    EXPECT_EQ(PackageServiceFor({"shell_v2", "cmd", "abb_exec", "stat_v2"}),
              TPackageService::AbbExec);
    EXPECT_EQ(PackageServiceFor({"cmd", "shell_v2"}), TPackageService::Cmd);
    EXPECT_EQ(PackageServiceFor({"shell_v2"}), TPackageService::Pm);
    EXPECT_EQ(PackageServiceFor({}), TPackageService::Pm);
}

// The words follow the options in one order.
TEST(InstallServices, OptionWords) {
    using W = std::vector<std::string>;
    // Default options reinstall, so they give -r alone.
    EXPECT_EQ(InstallOptionWords({}), W{"-r"});
    EXPECT_EQ(InstallOptionWords({.reinstall = false}), W{});
    EXPECT_EQ(InstallOptionWords({.reinstall = true, .testOnly = true, .bypassLowTargetSdk = true}),
              (W{"-r", "-t", "--bypass-low-target-sdk-block"}));
}

TEST(InstallServices, PushPathIsPlainAscii) {
    EXPECT_EQ(PushPath("C:\\Users\\me\\app-release.apk"), "/data/local/tmp/app-release.apk");
    // Two three-byte characters and a space become seven underscores.
    EXPECT_EQ(PushPath("/home/me/微信 8.0.apk"), "/data/local/tmp/_______8.0.apk");
    EXPECT_EQ(PushPath("it's.apk"), "/data/local/tmp/it_s.apk");
    // A name of dots only, or no name at all, falls back to package.apk.
    EXPECT_EQ(PushPath(".."), "/data/local/tmp/package.apk");
    EXPECT_EQ(PushPath(""), "/data/local/tmp/package.apk");
}

} // namespace
} // namespace adb
