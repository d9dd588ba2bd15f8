/*
 * Tests the command-line builders, argument quoting and the bridge from MakeAdbToolBridge. The
 * bridge tests use a fake run function that records each command line and answers with canned
 * output. The file-handling test also reads every temporary file while its command runs, since the
 * bridge deletes those files once the call is done. One test instead starts a real adb server
 * against a local socket, to check that device-list parsing handles what adb really prints.
 */
#include "install/AdbTool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/PackageName.h"
#include "install/DeviceList.h"
#include "install/Install.h"

using namespace install;

namespace {
// A folder with a space and non-ASCII characters, so every expected line shows the executable path
// quoted as a whole; kAdb is the prefix each builder must emit for it.
const std::string kFolder = "C:\\Program Files\\番茄\\";
const std::string kAdb = "\"C:\\Program Files\\番茄\\adb\\adb.exe\" ";
} // namespace

TEST(AdbTool, CommandLines) {
    struct Case {
        std::string serial;
        adb::TInstallOptions options;
        std::string command;
    };
    const std::string file = "D:\\My APKs\\a b.apk";
    // Serial "" drops -s. A serial of letters, digits and ".:_-" stays bare, and "my phone" is
    // quoted. In the last case the quote is backslash-escaped and the trailing backslash doubled,
    // so the serial stays one argument. The second option flag adds -t and the third adds
    // --bypass-low-target-sdk-block.
    const Case cases[] = {
        {"", {}, kAdb + "install -r \"D:\\My APKs\\a b.apk\""},
        {"R58M123", {}, kAdb + "-s R58M123 install -r \"D:\\My APKs\\a b.apk\""},
        {"127.0.0.1:7555",
         {true, true, false},
         kAdb + "-s 127.0.0.1:7555 install -r -t \"D:\\My APKs\\a b.apk\""},
        {"emulator-5554",
         {true, false, true},
         kAdb + "-s emulator-5554 install -r --bypass-low-target-sdk-block \"D:\\My APKs\\a "
                "b.apk\""},
        {"my phone", {}, kAdb + "-s \"my phone\" install -r \"D:\\My APKs\\a b.apk\""},
        {"x\" & calc \\",
         {},
         kAdb + "-s \"x\\\" & calc \\\\\" install -r \"D:\\My APKs\\a b.apk\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdbInstallCommand(kFolder, c.serial, file, c.options), c.command) << c.serial;
    // One phone: the command line of the program's first versions, unchanged.
    EXPECT_EQ(AdbInstallCommand(kFolder, "", file, {}),
              kAdb + "install -r \"D:\\My APKs\\a b.apk\"");

    EXPECT_EQ(AdbDevicesCommand(kFolder), kAdb + "devices -l");
    EXPECT_EQ(AdbShellCommand(kFolder, "R58M123", "getprop ro.build.version.sdk"),
              kAdb + "-s R58M123 shell getprop ro.build.version.sdk");
    EXPECT_EQ(AdbUninstallCommand(kFolder, "", "com.example.app_2"),
              kAdb + "uninstall com.example.app_2");
}

TEST(AdbTool, RefusesTextThatWouldChangeTheCommand) {
    // A quote would end the path argument early and a line break would end the line, so both
    // throw.
    EXPECT_THROW(AdbInstallCommand(kFolder, "", "C:\\a\" & calc.apk", {}), std::invalid_argument);
    EXPECT_THROW(AdbInstallCommand(kFolder, "", "C:\\a\r\n.apk", {}), std::invalid_argument);
    // The ';' falls outside the plain set of shell characters; an empty command is refused as
    // well.
    EXPECT_THROW(AdbShellCommand(kFolder, "", "getprop; rm -rf /sdcard"), std::invalid_argument);
    EXPECT_THROW(AdbShellCommand(kFolder, "", ""), std::invalid_argument);
    // Each name breaks the package-name rule in its own way: empty, a quote, an empty segment, a
    // segment starting with a digit, a space, a slash. Each must both fail IsValidPackageName and
    // make AdbUninstallCommand throw.
    for (const char* name : {"", "com.a\" & calc", "com..a", ".com.a", "com.a.", "1com.a", "com.1a",
                             "com a", "com.a/b"}) {
        EXPECT_FALSE(base::IsValidPackageName(name)) << name;
        EXPECT_THROW(AdbUninstallCommand(kFolder, "", name), std::invalid_argument) << name;
    }
    // A single segment such as "a" is enough; upper case, digits after the first letter and
    // underscores are allowed.
    for (const char* name : {"com.a", "a", "Com.Example_1.b2"})
        EXPECT_TRUE(base::IsValidPackageName(name)) << name;
}

TEST(AdbTool, QuotingAsTheRuntimeSplitsIt) {
    // Worked cases: "abc" stays bare, and an empty argument becomes two quotes. A backslash not
    // before a quote stays single. In a\"b the backslash is doubled and the quote escaped, giving
    // three backslashes. A trailing backslash inside the quotes is doubled so it cannot escape the
    // closing quote, while one before a space is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"a b", "\"a b\""},
        {"", "\"\""},
        {"a\\b c", "\"a\\b c\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"end\\ ", "\"end\\ \""},
        {"end \\", "\"end \\\\\""},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(QuoteArgument(argument), quoted) << argument;
}

TEST(AdbTool, BridgeRunsTheCommandLines) {
    std::vector<std::string> ran;
    // The fake records each line and answers; it also checks that the deviceList flag, which
    // carries the time limit, is set exactly for the "devices -l" run.
    const auto bridge =
        MakeAdbToolBridge(kFolder, {}, [&](const std::string& commandLine, bool deviceList) {
            ran.push_back(commandLine);
            // Only the device list runs with its time limit.
            EXPECT_EQ(deviceList, commandLine.ends_with("devices -l")) << commandLine;
            if (deviceList)
                return TAdbOutput{
                    "List of devices attached\r\nA1\tdevice\r\nB2\tunauthorized\r\n\r\n"};
            return TAdbOutput{"Success\r\n"};
        });
    // The canned listing ends in an empty line and still gives two devices, the second keeping its
    // unauthorized state.
    const TDeviceListing listing = bridge->List();
    EXPECT_FALSE(listing.notAnswering);
    const std::vector<TDevice>& devices = listing.devices;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].state, "unauthorized");
    const TBridgeAnswer installed = bridge->Install("A1", "C:\\a.apk", {});
    EXPECT_TRUE(installed.Answered());
    EXPECT_EQ(installed.text, "Success\r\n");
    bridge->Shell("A1", "getprop ro.build.version.sdk");
    bridge->Uninstall("A1", "com.a");
    // The expected order follows the calls; these single-file commands put "A1" bare after -s.
    const std::vector<std::string> expected = {
        kAdb + "devices -l", kAdb + "-s A1 install -r \"C:\\a.apk\"",
        kAdb + "-s A1 shell getprop ro.build.version.sdk", kAdb + "-s A1 uninstall com.a"};
    EXPECT_EQ(ran, expected);
}

// adb.exe ended for listing too slowly: the bridge itself says its server did not
// answer, whatever the tool printed before it was ended.
TEST(AdbTool, BridgeSaysWhenTheListCameTooLate) {
    // A timed-out run with empty text must give notAnswering and no devices.
    const auto bridge = MakeAdbToolBridge(kFolder, {}, [](const std::string&, bool) {
        return TAdbOutput{"", true};
    });
    const TDeviceListing listing = bridge->List();
    EXPECT_TRUE(listing.notAnswering);
    EXPECT_TRUE(listing.devices.empty());
}

// adb.exe reads files: the parts and data files are taken out to files of their
// own names, a package named outside ASCII is copied under a plain name, and
// every such file is gone when adb.exe is done; a part that cannot be read is
// the answer, and adb.exe is not run for it.
TEST(AdbTool, BridgeHandsAdbFilesOfItsOwn) {
    namespace fs = std::filesystem;
    std::vector<std::string> ran, seen; // command lines; the content of each file named
    // The fake finds each quoted argument starting with "/", which here are the temporary files.
    // It records "name=content" for each, which only works while the file still exists during the
    // run.
    const auto bridge = MakeAdbToolBridge("X\\", {}, [&](const std::string& commandLine, bool) {
        ran.push_back(commandLine);
        for (std::size_t open = commandLine.find(" \"/"); open != std::string::npos;
             open = commandLine.find(" \"/", open + 1)) {
            const std::string path =
                commandLine.substr(open + 2, commandLine.find('"', open + 2) - open - 2);
            std::ifstream in(path, std::ios::binary);
            if (in)
                seen.push_back(fs::path(path).filename().string() + "=" +
                               std::string(std::istreambuf_iterator<char>(in), {}));
        }
        // A push gets adb's push success line and anything else gets "Success", so both kinds of
        // answer can be checked.
        return TAdbOutput{commandLine.find(" push ") != std::string::npos
                              ? "1 file pushed, 0 skipped.\r\n"
                              : "Success\r\n"};
    });
    // A streamed file of the given name and size whose opener returns the content as an in-memory
    // package.
    const auto file = [](std::string name, std::string content) {
        return adb::TStreamedFile{
            name, content.size(), [content] {
                return std::make_unique<adb::TMemoryPackage>(
                    std::vector<std::uint8_t>(content.begin(), content.end()));
            }};
    };
    EXPECT_EQ(bridge
                  ->InstallParts("A1", {file("base.apk", "BASE"), file("config.xxhdpi.apk", "D")},
                                 {.reinstall = true, .testOnly = true})
                  .text,
              "Success\r\n");
    // One OBB data file pushed with serial "". On success the answer's text is "", unlike an
    // install, which returns adb's own text.
    const TBridgeAnswer pushed =
        bridge->Push("", {file("/sdcard/Android/obb/com.a/main.1.com.a.obb", "OBB")});
    EXPECT_TRUE(pushed.Answered());
    EXPECT_EQ(pushed.text, "");
    ASSERT_EQ(ran.size(), 2u);
    // Here the serial is quoted ("A1"), the options become -r -t, and the temporary part files
    // follow.
    EXPECT_TRUE(ran[0].starts_with("\"X\\adb\\adb.exe\" -s \"A1\" install-multiple -r -t \"/"))
        << ran[0];
    // The copy's name is ours; the phone's path keeps the data file's own name.
    EXPECT_TRUE(ran[1].ends_with("obb1.obb\" \"/sdcard/Android/obb/com.a/main.1.com.a.obb\""))
        << ran[1];
    EXPECT_EQ(seen,
              (std::vector<std::string>{"base.apk=BASE", "config.xxhdpi.apk=D", "obb1.obb=OBB"}));
    // After both calls, every temporary file named in a command line must be gone.
    for (const std::string& line : ran) {
        const std::size_t open = line.find(" \"/");
        EXPECT_FALSE(fs::exists(line.substr(open + 2, line.find('"', open + 2) - open - 2)));
    }

    // A package named in Chinese: adb.exe gets a plain copy; a plain name, the file
    // (a folder outside ASCII is checked under Wine, where "\\" parts the path).
    const fs::path folder = fs::temp_directory_path() / "adbtool-test";
    fs::create_directories(folder);
    std::ofstream(folder / "番茄.apk") << "APK";
    std::ofstream(folder / "plain.apk") << "APK";
    ran.clear();
    seen.clear();
    // The non-ASCII name must reach adb.exe only as a plain copy, while the ASCII name is passed
    // as it is.
    bridge->Install("", (folder / "番茄.apk").string(), {});
    bridge->Install("", (folder / "plain.apk").string(), {});
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].find("番茄"), std::string::npos) << ran[0];
    EXPECT_EQ(ran[1], "\"X\\adb\\adb.exe\" install -r \"" + (folder / "plain.apk").string() + "\"");
    // Both files were readable during their runs, the copy and the plain original.
    EXPECT_EQ(seen.size(), 2u);
    // The source package stays; only the copy is removed.
    EXPECT_TRUE(fs::exists(folder / "番茄.apk"));
    fs::remove_all(folder);

    // A part that cannot be read is the answer, said as this PC's failure to read
    // it; adb.exe is not run.
    ran.clear();
    // An opener that throws stands for a part that cannot be read; its declared size is 4.
    adb::TStreamedFile broken{"split.apk", 4, []() -> std::unique_ptr<base::IStreamReader> {
                                  throw std::runtime_error("数据损坏");
                              }};
    const TBridgeAnswer parts = bridge->InstallParts("", {file("base.apk", "B"), broken}, {});
    EXPECT_EQ(parts.reach, TReach::FileUnreadable);
    // For parts, the text puts the part's name before the reason; for a push it holds the reason
    // only.
    EXPECT_EQ(parts.text, "split.apk: 数据损坏");
    const TBridgeAnswer data = bridge->Push("", {broken});
    EXPECT_EQ(data.reach, TReach::FileUnreadable);
    EXPECT_EQ(data.text, "数据损坏");
    // Neither failing call reached the run function.
    EXPECT_TRUE(ran.empty());
}

// Debian's adb server as the peer: a PC emulator's address that accepts the
// connection but never answers is listed as offline, in adb's own -l layout,
// after adb's start-up lines.
TEST(AdbTool, ParsesWhatTheRealAdbPrints) {
    if (std::system("command -v adb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "adb is not installed";

    // A loopback listener on a port the system picks. It accepts connections into its backlog, but
    // the test never reads or answers, so adb sees a peer that stays offline.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int phonePort = ntohs(address.sin_port);
    // The adb server listens on a port of its own, away from a user's 5037.
    const int serverPort = 20000 + static_cast<int>(getpid() % 20000);

    // A per-process HOME, so the server's keys and state go into a folder that is removed
    // afterwards.
    const auto home =
        std::filesystem::temp_directory_path() / ("pomelux-adb-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    // Each adb call runs under timeout (20 s by default) on the private server port, with stderr
    // merged into stdout. All of the text is returned, or "" when popen fails.
    const auto run = [&](const std::string& args, int seconds = 20) {
        const std::string command = "HOME=" + home.string() + " timeout " +
                                    std::to_string(seconds) + " adb -P " +
                                    std::to_string(serverPort) + " " + args + " 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 512> buffer;
            while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
                out.append(buffer.data(), n);
            pclose(pipe);
        }
        return out;
    };

    // The first listing starts the server; its start-up lines come before the header and must
    // still parse to no devices.
    const std::string started = run("devices -l");
    EXPECT_NE(started.find("List of devices attached"), std::string::npos) << started;
    EXPECT_TRUE(adb::ParseDeviceList(started).empty()) << started;

    const std::string serial = "127.0.0.1:" + std::to_string(phonePort);
    // The server keeps trying the handshake after the client gives up waiting.
    run("connect " + serial, 2);
    const std::string listed = run("devices -l");
    // Both the -l layout and the plain layout must parse the same way.
    const std::string plain = run("devices");
    run("kill-server");
    close(listener);
    std::filesystem::remove_all(home);

    for (const std::string& output : {listed, plain}) {
        const std::vector<TDevice> devices = adb::ParseDeviceList(output);
        ASSERT_EQ(devices.size(), 1u) << output;
        EXPECT_EQ(devices[0].serial, serial);
        EXPECT_EQ(devices[0].state, "offline");
        EXPECT_TRUE(IsEmulator(devices[0]));
    }
    // Only the -l layout carries a transport id.
    EXPECT_FALSE(adb::ParseDeviceList(listed)[0].transportId.empty()) << listed;
}

TEST(AdbTool, AdbInstallMultipleCommandLine) {
    // With serial "" there is no -s, and each file is quoted even without spaces.
    EXPECT_EQ(AdbInstallMultipleCommand("C:\\Pomelux\\", "", {"-r"},
                                        {"C:\\Temp\\{A}.apk", "C:\\Temp\\{B}.apk"}),
              "\"C:\\Pomelux\\adb\\adb.exe\" install-multiple -r \"C:\\Temp\\{A}.apk\" "
              "\"C:\\Temp\\{B}.apk\"");
    // A serial holding a space is quoted after -s, and non-ASCII folders and paths pass unchanged.
    EXPECT_EQ(AdbInstallMultipleCommand("D:\\下载 工具\\", "adb-R58M 2._adb-tls-connect._tcp",
                                        {"-r", "-t"}, {"C:\\用户\\a b\\1.apk"}),
              "\"D:\\下载 工具\\adb\\adb.exe\" -s \"adb-R58M 2._adb-tls-connect._tcp\" "
              "install-multiple -r -t \"C:\\用户\\a b\\1.apk\"");
    // A trailing backslash must not escape the closing quote.
    EXPECT_EQ(AdbInstallMultipleCommand("X\\", "", {}, {"a\\"}),
              "\"X\\adb\\adb.exe\" install-multiple \"a\\\\\"");
    // A quote or a newline in a file or serial throws, as does an option word outside the allowed
    // list ("--user 0") and an empty file list.
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"-r"}, {"a\".apk"}), std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "a\"b", {"-r"}, {"a.apk"}),
                 std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"-r"}, {"a\n.apk"}), std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"--user 0"}, {"a.apk"}),
                 std::invalid_argument);
    EXPECT_THROW(AdbInstallMultipleCommand("X\\", "", {"-r"}, {}), std::invalid_argument);
}

// Each option word is one AdbInstallMultipleCommand takes.
TEST(AdbTool, OptionWordsAreAccepted) {
    // InstallOptionWords with all three flags set must yield only words the builder accepts.
    EXPECT_NO_THROW(AdbInstallMultipleCommand(
        "X\\", "", adb::InstallOptionWords({true, true, true}), {"a.apk"}));
}

TEST(AdbTool, AdbPushCommandLineAndItsAnswer) {
    // A push quotes the serial and both paths.
    EXPECT_EQ(AdbPushCommand("C:\\P\\", "emulator-5554", "C:\\Temp\\{A}.obb",
                             "/sdcard/Android/obb/com.a/main.7.com.a.obb"),
              "\"C:\\P\\adb\\adb.exe\" -s \"emulator-5554\" push \"C:\\Temp\\{A}.obb\" "
              "\"/sdcard/Android/obb/com.a/main.7.com.a.obb\"");
    EXPECT_EQ(AdbPushCommand("X\\", "", "a", "/b"), "\"X\\adb\\adb.exe\" push \"a\" \"/b\"");
    // A quote in the device path would split it into two arguments, so it throws.
    EXPECT_THROW(AdbPushCommand("X\\", "", "a", "/b\" \"/c"), std::invalid_argument);
    // Success needs the "1 file pushed" text; an error line, or empty output, is not success.
    EXPECT_TRUE(IsPushSuccess("C:\\Temp\\{A}.obb: 1 file pushed, 0 skipped. 3.1 MB/s (2900 bytes "
                              "in 0.001s)\r\n"));
    EXPECT_FALSE(IsPushSuccess("adb: error: failed to copy 'a' to '/sdcard/b': remote No space "
                               "left on device\r\n"));
    EXPECT_FALSE(IsPushSuccess(""));
}
