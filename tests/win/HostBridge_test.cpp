// The built-in host behind the device interface (THostBridge), under Wine, against
// device_double.exe on loopback ports it finds by itself, and through Debian's real
// adb server with the double connected to it. Every call runs as the window makes
// it: from this (GUI) thread, which pumps messages while the worker does the I/O.
#include "DeviceDoubles.h"
#include "adb/AdbKeyStore.h"
#include "app/HostBridge.h"
#include "base/win/Win.h"
#include "install/FailureReason.h"
#include "install/Install.h"
#include "runner/PumpingWait.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using doubles::Fnv1aHex;
using doubles::FreePort;
using doubles::RemoveTree;
using doubles::TDouble;
using doubles::detail::WriteFileBytes;

namespace {

class HostBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        Folder = doubles::TempFolder("hostbridge");
        KeyFolder = Folder + "\\.android";
        // Our key, written as Google's adb writes it; a double given adbkey.pub knows it.
        adb::LoadOrCreateAdbKey(KeyFolder, "tester@PC");
        Apk = Folder + "\\app.apk";
        Bytes = doubles::PackageBytes(3 * 1024 * 1024 + 5);
        WriteFileBytes(Apk, Bytes);
    }
    void TearDown() override { RemoveTree(Folder); }

    // The options as the window gives them, with the test's ports: no adb server
    // (a port where nothing listens), no USB, the emulator ports given.
    app::THostBridgeOptions Options(std::vector<std::uint16_t> ports) {
        app::THostBridgeOptions options;
        options.processMessages = [this] {
            ++Pumps;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
        };
        options.onProgress = [this](std::uint64_t sent, std::uint64_t total) {
            EXPECT_EQ(GetCurrentThreadId(), MainThread);
            EXPECT_GE(sent, LastSent);
            LastSent = sent;
            Total = total;
        };
        options.onAuthPrompt = [this] {
            EXPECT_EQ(GetCurrentThreadId(), MainThread);
            ++Prompts;
        };
        options.keyFolder = KeyFolder;
        options.userAtHost = "tester@PC";
        options.serverPort = FreePort();
        options.emulatorPorts = std::move(ports);
        options.useUsb = false;
        options.timeouts.authPrompt = 3s;
        options.timeouts.stream = 10s;
        return options;
    }

    std::string Folder, KeyFolder, Apk, Bytes;
    DWORD MainThread = GetCurrentThreadId();
    int Pumps = 0, Prompts = 0;
    std::uint64_t LastSent = 0, Total = 0;
};

struct TServicePath {
    const char* name;
    const char* doubleOptions;
    const char* serviceLogged; // what the double logs when the package goes in
};

class HostBridgeService : public HostBridge, public ::testing::WithParamInterface<TServicePath> {};

} // namespace

// Each way a device takes a package, chosen by its banner: the device is found on its
// port, listed as `adb devices -l` lists it, and gets every byte, with progress to 100%;
// the shell and uninstall go to the same device. The window's messages are pumped while
// the phone checks the package (the double takes 400 ms over it).
TEST_P(HostBridgeService, ListsInstallsShellsUninstalls) {
    TDouble device(Folder, GetParam().doubleOptions +
                               std::string(" --getprop ro.build.version.sdk=29 --verify-ms 400"));
    ASSERT_NE(device.Port(), 0);
    app::THostBridge bridge(Options({device.Port()}));

    const auto devices = bridge.List().devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, "127.0.0.1:" + std::to_string(device.Port()));
    EXPECT_EQ(devices[0].state, "device");
    EXPECT_EQ(devices[0].model, "Double");
    EXPECT_EQ(bridge.Route(), "direct");

    const install::TBridgeAnswer answer = bridge.Install("", Apk, {});
    EXPECT_EQ(install::JudgeInstallOutput(answer.text), install::TInstallVerdict::Success)
        << answer.text;
    EXPECT_EQ(Total, Bytes.size());
    EXPECT_EQ(LastSent, Bytes.size());
    const std::string log = device.Log();
    EXPECT_NE(log.find(GetParam().serviceLogged), std::string::npos) << log;
    EXPECT_NE(log.find("bytes " + std::to_string(Bytes.size()) + " fnv1a64 " + Fnv1aHex(Bytes)),
              std::string::npos)
        << log;

    EXPECT_EQ(bridge.Shell(devices[0].serial, "getprop ro.build.version.sdk"), "29\n");
    EXPECT_EQ(bridge.Uninstall(devices[0].serial, "com.example.app").text.rfind("Success", 0), 0u);
    EXPECT_NE(device.Log().find("uninstall"), std::string::npos);
    EXPECT_GT(Pumps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostBridgeService,
    ::testing::Values(TServicePath{"AbbExec", "", "open abb_exec:package\\0install\\0-r\\0-S\\0"},
                      TServicePath{"Cmd", "--features shell_v2,cmd,stat_v2",
                                   "open exec:cmd package install -r -S "},
                      TServicePath{"OldPush",
                                   "--version 0x01000000 --max-payload 4096 --features \"\"",
                                   "open shell:pm install -r '/data/local/tmp/app.apk'"}),
    [](const auto& param) { return std::string(param.param.name); });

// A device on a port of the real scan list (adb's emulator range) is found with no
// port given; a port that accepts but never speaks ADB is dropped.
TEST_F(HostBridge, FindsAnEmulatorOnItsOwnAndDropsASilentPort) {
    std::unique_ptr<TDouble> device;
    for (std::uint16_t port = 5585; port >= 5555 && !(device && device->Port()); port -= 2)
        device = std::make_unique<TDouble>(Folder, "", port);
    ASSERT_TRUE(device && device->Port());

    // Something else on loopback: it accepts (the backlog does) and says nothing.
    const doubles::TLoopbackSocket silent(true);

    auto options = Options({});
    app::THostBridge bridge(options);
    const auto devices = bridge.List().devices;
    const std::string serial = "emulator-" + std::to_string(device->Port() - 1);
    bool found = false;
    for (const auto& d : devices)
        found = found || (d.serial == serial && d.state == "device");
    EXPECT_TRUE(found) << devices.size();

    options.emulatorPorts = {silent.port};
    app::THostBridge onlySilent(options);
    EXPECT_TRUE(onlySilent.List().devices.empty());
}

// The double knows our adbkey.pub: our signature is checked and accepted, no prompt.
TEST_F(HostBridge, KnownKeyIsAcceptedWithoutPrompt) {
    TDouble device(Folder, "--auth key --keys \"" + KeyFolder + "\\adbkey.pub\"");
    app::THostBridge bridge(Options({device.Port()}));
    const auto devices = bridge.List().devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].state, "device");
    EXPECT_EQ(Prompts, 0);
    EXPECT_NE(device.Log().find("auth signature ok"), std::string::npos) << device.Log();
    EXPECT_EQ(install::JudgeInstallOutput(bridge.Install(devices[0].serial, Apk, {}).text),
              install::TInstallVerdict::Success);
}

// An unknown key: the public key is offered and the window told to ask the user; a
// phone that accepts is listed ready, one whose user never answers "unauthorized".
TEST_F(HostBridge, UnknownKeyPromptsThenAcceptedOrUnauthorized) {
    {
        TDouble device(Folder, "--auth key --new-key accept");
        app::THostBridge bridge(Options({device.Port()}));
        const auto devices = bridge.List().devices;
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].state, "device");
        EXPECT_EQ(Prompts, 1);
        EXPECT_NE(device.Log().find("auth public key valid"), std::string::npos);
    }
    Prompts = 0;
    TDouble device(Folder, "--auth key --new-key silent");
    app::THostBridge bridge(Options({device.Port()}));
    const auto devices = bridge.List().devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].state, "unauthorized");
    EXPECT_EQ(Prompts, 1);
    const install::TBridgeAnswer answer = bridge.Install(devices[0].serial, Apk, {});
    EXPECT_EQ(install::JudgeInstallOutput(answer.text), install::TInstallVerdict::Failure)
        << answer.text;
}

// Two devices: both listed; no serial is refused as adb refuses it; the named one
// gets the package and the other nothing.
TEST_F(HostBridge, TwoDevices) {
    TDouble first(Folder, "--model First");
    TDouble second(Folder, "--model Second");
    app::THostBridge bridge(Options({first.Port(), second.Port()}));
    const auto devices = bridge.List().devices;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].model, "First");
    EXPECT_EQ(devices[1].model, "Second");
    EXPECT_EQ(bridge.Install("", Apk, {}).reach, install::TReach::SeveralPhones);
    EXPECT_EQ(install::JudgeInstallOutput(bridge.Install(devices[1].serial, Apk, {}).text),
              install::TInstallVerdict::Success);
    EXPECT_NE(second.Log().find("bytes " + std::to_string(Bytes.size())), std::string::npos);
    EXPECT_EQ(first.Log().find("bytes "), std::string::npos);
}

// Faults end in a failure told as such, never a hang: the device closing
// mid-stream, garbage instead of packets, a file that cannot be read.
TEST_F(HostBridge, FaultsEndInFailureText) {
    for (const char* fault : {"--fault close:1000000", "--fault garbage"}) {
        TDouble device(Folder, fault);
        LastSent = 0;
        app::THostBridge bridge(Options({device.Port()}));
        ASSERT_EQ(bridge.List().devices.size(), 1u) << fault;
        const install::TBridgeAnswer answer = bridge.Install("", Apk, {});
        EXPECT_EQ(answer.reach, install::TReach::Failed) << fault << answer.text;
        EXPECT_EQ(install::JudgeBridgeAnswer(answer, 34).verdict,
                  install::TInstallVerdict::Failure);
        // The next attempt finds the device again.
        EXPECT_EQ(bridge.List().devices.size(), 1u) << fault;
    }
    TDouble device(Folder, "");
    app::THostBridge bridge(Options({device.Port()}));
    const install::TBridgeAnswer answer = bridge.Install("", Folder + "\\missing.apk", {});
    EXPECT_EQ(answer.reach, install::TReach::FileUnreadable);
    EXPECT_EQ(answer.text.rfind("missing.apk: ", 0), 0u) << answer.text;
    EXPECT_EQ(device.Log().find("open "), std::string::npos); // nothing was sent
}

// The window closes while a device has gone silent: Cancel from inside the nested wait
// closes the connection, and the install ends with a failure instead of waiting out
// the 30 s of silence.
TEST_F(HostBridge, CancelFromTheWaitEndsASilentInstall) {
    TDouble device(Folder, "--fault silent:100000");
    auto options = Options({device.Port()});
    options.timeouts.stream = 60s;
    app::THostBridge* installing = nullptr;
    int pumps = 0;
    options.processMessages = [&, close = options.cancel] {
        // Half a second into the install, the window is closed.
        if (installing && ++pumps == 5)
            close.Cancel();
    };
    app::THostBridge bridge(options);
    ASSERT_EQ(bridge.List().devices.size(), 1u);
    installing = &bridge;
    const install::TBridgeAnswer answer = bridge.Install("", Apk, {});
    EXPECT_GE(pumps, 5);
    EXPECT_FALSE(answer.Answered());
    EXPECT_NE(answer.text.find("closed"), std::string::npos) << answer.text;
    EXPECT_NE(device.WaitForLog("fault silent"), "");
}

// A split package as one session, through each way the package manager is reached:
// the parts are streamed one by one and committed; a refused commit is the answer.
TEST_F(HostBridge, SplitPackageSession) {
    const std::string part = Folder + "\\config.apk";
    const std::string partBytes = doubles::PackageBytes(70000);
    WriteFileBytes(part, partBytes);
    struct TCase {
        const char* options;
        const char* created; // how the double saw install-create
    } cases[] = {
        {"", "open abb_exec:package\\0install-create\\0-r\\0-S\\0"},
        {"--features shell_v2,cmd", "open exec:cmd package install-create -r -S "},
        {"--features shell_v2 --answer \"Failure [INSTALL_FAILED_MISSING_SPLIT]\"",
         "open exec:pm install-create -r -S "},
    };
    for (const TCase& c : cases) {
        TDouble device(Folder, c.options);
        LastSent = 0;
        app::THostBridge bridge(Options({device.Port()}));
        ASSERT_EQ(bridge.List().devices.size(), 1u);
        // Each file a part of its own, handed over as it lies.
        std::vector<adb::TStreamedFile> parts;
        for (const std::string& file : {Apk, part}) {
            const std::string bytes = doubles::detail::ReadFileBytes(file);
            parts.push_back({std::to_string(parts.size()) + ".apk", bytes.size(), [bytes] {
                                 return std::make_unique<adb::TMemoryPackage>(
                                     std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                             }});
        }
        const install::TBridgeAnswer answer = bridge.InstallParts("", parts, {});
        const std::string log = device.Log();
        const std::uint64_t total = Bytes.size() + partBytes.size();
        EXPECT_NE(log.find(c.created + std::to_string(total)), std::string::npos) << log;
        EXPECT_NE(log.find("bytes " + std::to_string(Bytes.size()) + " fnv1a64 " + Fnv1aHex(Bytes)),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("bytes " + std::to_string(partBytes.size()) + " fnv1a64 " +
                           Fnv1aHex(partBytes)),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("session commit 1"), std::string::npos) << log;
        EXPECT_EQ(LastSent, total);
        const bool refused = std::string(c.options).find("Failure") != std::string::npos;
        EXPECT_EQ(install::JudgeInstallOutput(answer.text),
                  refused ? install::TInstallVerdict::Failure : install::TInstallVerdict::Success)
            << answer.text;
    }
}

// adb\adb.exe beside the program keeps Google's adb; without it, the built-in host.
TEST_F(HostBridge, FactoryChoosesByAdbExe) {
    const auto run = [](const std::string&, bool) { return install::TAdbOutput{}; };
    auto withAdb = app::MakeDeviceBridge(win::ExeFolder(), run, {}, {}); // tests\win\adb\adb.exe
    EXPECT_EQ(dynamic_cast<app::THostBridge*>(withAdb.get()), nullptr);
    auto without = app::MakeDeviceBridge(Folder + "\\", run, {}, {});
    EXPECT_NE(dynamic_cast<app::THostBridge*>(without.get()), nullptr);
}

// The nested wait: returns when the event is set from another thread, and the
// window's messages are processed meanwhile.
TEST(PumpingWait, PumpsUntilTheEventIsSet) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int pumps = 0;
    std::thread setter([event] {
        Sleep(350);
        SetEvent(event);
    });
    EXPECT_TRUE(runner::WaitPumping(event, [&] { ++pumps; }));
    setter.join();
    EXPECT_GE(pumps, 2);
    CloseHandle(event);
}

// Through Debian's real adb server (the native /usr/bin/adb, started here on a private
// port with its own HOME, no mDNS, bounded by `timeout`, ended by its own kill), with
// the double connected to it: found first, listed, installed onto, asked.
TEST_F(HostBridge, ThroughDebiansAdbServer) {
    if (!doubles::TAdbServer::Installed())
        GTEST_SKIP() << "Debian's adb is not installed";
    TDouble device(Folder, "");
    ASSERT_NE(device.Port(), 0);
    std::optional<doubles::TAdbServer> server(std::in_place);
    const std::uint16_t serverPort = server->Port();
    ASSERT_TRUE(server->Connect(device.Port()));
    const std::string serial = "127.0.0.1:" + std::to_string(device.Port());

    auto options = Options({});
    options.serverPort = serverPort;
    app::THostBridge bridge(options);
    std::vector<install::TDevice> devices;
    for (int i = 0; i < 50; ++i) { // the server's handshake with the double takes a moment
        devices = bridge.List().devices;
        if (devices.size() == 1 && devices[0].state == "device")
            break;
        Sleep(100);
    }
    EXPECT_EQ(bridge.Route(), "server");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, serial);
    EXPECT_EQ(devices[0].state, "device");
    EXPECT_EQ(devices[0].model, "Double");

    const install::TBridgeAnswer answer = bridge.Install("", Apk, {});
    EXPECT_EQ(install::JudgeInstallOutput(answer.text), install::TInstallVerdict::Success)
        << answer.text;
    EXPECT_EQ(LastSent, Bytes.size());
    EXPECT_NE(
        device.Log().find("bytes " + std::to_string(Bytes.size()) + " fnv1a64 " + Fnv1aHex(Bytes)),
        std::string::npos)
        << device.Log();
    EXPECT_NE(bridge.Shell(serial, "getprop ro.product.model").find("Double"), std::string::npos);
    EXPECT_EQ(bridge.Install("no-such-device", Apk, {}).reach, install::TReach::PhoneGone);

    server.reset(); // ended by its own kill
    EXPECT_EQ(doubles::ServerRequest(serverPort, "host:version"), "");
}

// A phone paired and connected without the server (wireless debugging) while a
// server holds the phones: the server is asked to connect to it, and it is listed
// and installed onto through the server at the first search.
TEST_F(HostBridge, ThroughDebiansAdbServerThePhoneConnectedWithoutIt) {
    if (!doubles::TAdbServer::Installed())
        GTEST_SKIP() << "Debian's adb is not installed";
    TDouble device(Folder, "");
    ASSERT_NE(device.Port(), 0);
    std::optional<doubles::TAdbServer> server(std::in_place);
    for (int i = 0; i < 50 && !server->Answers(); ++i)
        Sleep(100);
    const std::string serial = "127.0.0.1:" + std::to_string(device.Port());

    auto options = Options({});
    options.serverPort = server->Port();
    options.networkPhones = [serial, port = device.Port()] {
        return std::vector<adb::TNetworkPhone>{{serial, 0x7F000001, port}};
    };
    options.upgradeToTls = [](adb::TTransportPtr) -> adb::TTransportPtr {
        throw adb::TAdbError("the server makes its own TLS");
    };
    app::THostBridge bridge(options);
    const std::vector<install::TDevice> devices = bridge.List().devices;
    EXPECT_EQ(bridge.Route(), "server");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, serial);
    EXPECT_EQ(devices[0].state, "device");
    const install::TBridgeAnswer answer = bridge.Install(serial, Apk, {});
    EXPECT_EQ(install::JudgeInstallOutput(answer.text), install::TInstallVerdict::Success)
        << answer.text;
}
