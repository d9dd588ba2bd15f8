#include "app/CommandLine.h"

#include "shell/Association.h"

#include <gtest/gtest.h>

using app::ApkArgument;
using app::GroupPackageFiles;
using app::IsApkFileName;
using app::IsPackageFileName;
using app::PackageArguments;

TEST(CommandLine, ApkArgumentRule) {
    using O = std::optional<std::string>;
    const std::string P = "C:\\Program Files\\Pomelux\\PomeluxApkInstaller.exe";
    const std::string A = "D:\\下载\\我的 应用\\番茄助手 v1.2.apk";
    const std::string B = "D:\\other.apk";
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    struct Case {
        std::string commandLine;
        O argument;
    };
    const Case cases[] = {
        {q(P) + " " + q(A), A},
        {q(P) + "  " + q(A), A},
        {q(P), std::nullopt},
        {q(P) + " ", std::nullopt},
        {q(P) + "   ", std::nullopt},
        {P + " " + q(A), std::nullopt},
        {q(P) + " " + A, std::nullopt},
        {q(P) + " " + q(A) + " " + q(B), A},
        {q(P) + "   " + q(A), std::nullopt},
        {"", std::nullopt},
        // Taken as it stands: no test of extension or blanks at its ends.
        {q(P) + " " + q(" x.txt "), " x.txt "},
        {q(P) + " \"\"", ""},
        // One blank wins over two when both occur.
        {q(P) + "  " + q(A) + " " + q(B), B},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApkArgument(c.commandLine), c.argument) << c.commandLine;
}

TEST(CommandLine, RegisteredOpenCommandGivesBackTheApkPath) {
    for (const std::string program :
         {"C:\\Program Files\\Pomelux 安装\\PomeluxApkInstaller.exe", "C:\\p.exe"}) {
        for (const std::string apk : {"C:\\Users\\张三\\Downloads\\番茄 助手.apk", "a.apk"}) {
            std::string command = shell::OpenCommand(program);
            // The shell puts the file's path where %1 stands.
            command.replace(command.find("%1"), 2, apk);
            EXPECT_EQ(ApkArgument(command), apk) << command;
        }
    }
}

TEST(CommandLine, PackageArgumentsRule) {
    using TList = std::vector<std::string>;
    const std::string P = "C:\\Program Files\\Pomelux\\PomeluxApkInstaller.exe";
    const std::string A = "D:\\下载\\我的 应用\\番茄助手 v1.2.apk";
    const std::string B = "D:\\other.apk";
    const std::string C = "E:\\游戏\\三国.xapk";
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    const struct {
        std::string commandLine;
        TList paths;
    } cases[] = {
        {q(P), {}},
        {q(P) + " ", {}},
        {"", {}},
        {q(P) + " " + q(A), {A}},
        // Explorer's "open" on several files, one argument each.
        {q(P) + " " + q(A) + " " + q(B) + " " + q(C), {A, B, C}},
        // Blanks of any count and tabs between them; quotes left off a path without blanks.
        {q(P) + "   " + q(A) + "\t" + B + "  " + q(C) + " ", {A, B, C}},
        {q(P) + " " + B + " " + q(A), {B, A}},
        // No blank after the program's quote still ends the program path.
        {q(P) + q(A), {A}},
        // An unquoted program path with blanks cannot be told from its arguments.
        {P + " " + q(A), {}},
        {"PomeluxApkInstaller.exe " + B, {}},
        // The program's quote never closes: nothing is ours.
        {"\"" + P + " " + B, {}},
        // A quote left open runs to the end of the line.
        {q(P) + " " + B + " \"" + A, {B, A}},
        // Quotes inside an argument join its pieces, as the system's splitting does.
        {q(P) + " D:\\\"my app\".apk", {"D:\\my app.apk"}},
        // Empty arguments are no paths; a trailing backslash is kept (nothing is escaped).
        {q(P) + " \"\" " + q(B) + " \"\"", {B}},
        {q(P) + " " + q("D:\\folder\\") + " " + q(B), {"D:\\folder\\", B}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackageArguments(c.commandLine), c.paths) << c.commandLine;
}

TEST(CommandLine, RegisteredOpenCommandGivesBackOnePackage) {
    const std::string program = "C:\\Program Files\\Pomelux 安装\\PomeluxApkInstaller.exe";
    for (const std::string apk : {"C:\\Users\\张三\\Downloads\\番茄 助手.apk", "a.apk"}) {
        std::string command = shell::OpenCommand(program);
        command.replace(command.find("%1"), 2, apk);
        EXPECT_EQ(PackageArguments(command), std::vector<std::string>{apk}) << command;
    }
}

TEST(CommandLine, DroppedFileIsTakenByItsExtensionInAnyCase) {
    const struct {
        const char* path;
        bool taken;
    } cases[] = {
        {"C:\\下载\\番茄助手.apk", true},
        {"C:\\a\\B.APK", true},
        {"C:\\a\\b.aPk", true},
        {"b.apk", true},
        {"C:\\a\\.apk", true}, // a name that is all extension
        {"C:\\a\\b.apk.zip", false},
        {"C:\\a\\b.apkx", false},
        {"C:\\a\\b.ap", false},
        {"C:\\a\\b", false},
        {"C:\\dir.apk\\b", false}, // the dot is in a folder's name
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsApkFileName(c.path), c.taken) << c.path;
}

TEST(CommandLine, SplitPackagesAreTakenByTheirNames) {
    for (const char* path : {"C:\\下载\\游戏.xapk", "a.APKS", "b.ApkM", "c.apk"})
        EXPECT_TRUE(IsPackageFileName(path)) << path;
    for (const char* path : {"a.xapk.zip", "b.obb", "c.zip", "C:\\d.apks\\e"})
        EXPECT_FALSE(IsPackageFileName(path)) << path;
}

TEST(CommandLine, OpenedFilesFormOneItemPerApp) {
    using TList = std::vector<std::string>;
    // What each loose APK's manifest says; an unreadable one says nothing.
    const auto appOf = [](const std::string& path) -> std::optional<std::string> {
        if (path.find("broken") != std::string::npos)
            return std::nullopt;
        if (path.find("mail") != std::string::npos)
            return "com.mail/3";
        if (path.find("old") != std::string::npos)
            return "com.maps/1";
        return "com.maps/2";
    };
    const struct {
        const char* what;
        TList dropped;
        std::vector<TList> items;
    } cases[] = {
        {"one split package", {"C:\\a.xapk"}, {{"C:\\a.xapk"}}},
        {"the parts of one app: one item",
         {"C:\\base.apk", "C:\\config.zh.APK"},
         {{"C:\\base.apk", "C:\\config.zh.APK"}}},
        {"two apps, their parts interleaved: two items in the order of their first files",
         {"C:\\mail.apk", "C:\\base.apk", "C:\\mail-zh.apk", "C:\\config.zh.apk"},
         {{"C:\\mail.apk", "C:\\mail-zh.apk"}, {"C:\\base.apk", "C:\\config.zh.apk"}}},
        {"one app in two versions: two items",
         {"C:\\old.apk", "C:\\new.apk"},
         {{"C:\\old.apk"}, {"C:\\new.apk"}}},
        {"split packages each alone, beside an APK",
         {"C:\\a.apks", "C:\\b.xapk", "C:\\mail.apk", "C:\\c.apkm"},
         {{"C:\\a.apks"}, {"C:\\b.xapk"}, {"C:\\mail.apk"}, {"C:\\c.apkm"}}},
        {"unreadable APKs each alone",
         {"C:\\broken1.apk", "C:\\broken2.apk"},
         {{"C:\\broken1.apk"}, {"C:\\broken2.apk"}}},
        {"other files left out, wherever they are",
         {"C:\\notes.txt", "C:\\mail.apk", "C:\\archive.zip"},
         {{"C:\\mail.apk"}}},
        {"a file named twice, in any letter case, once",
         {"C:\\a.xapk", "c:\\A.XAPK", "C:\\mail.apk", "C:\\MAIL.apk"},
         {{"C:\\a.xapk"}, {"C:\\mail.apk"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GroupPackageFiles(c.dropped, appOf), c.items) << c.what;
}
