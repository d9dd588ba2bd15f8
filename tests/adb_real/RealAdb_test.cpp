// The device double against Debian's real adb server: only a double that satisfies the
// real host is a fair partner for the program's own host. Each test runs a private
// server (its own port, HOME in a temporary folder, so its key is new) and ends it
// with its own kill-server.
#include "adb/DeviceList.h"
#include "adb/Services.h"
#include "adb/SmartSocket.h"
#include "doubles/DeviceDouble.h"
#include "install/DeviceList.h"
#include "install/PhonePackage.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <random>
#include <regex>
#include <sys/socket.h>

using namespace testing_support;

namespace {

std::uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

class RealAdb : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/adb"))
            GTEST_SKIP() << "Debian's adb is not installed";
        FServerPort = std::to_string(FreePort());
        TRunResult r = Adb({"start-server"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    void TearDown() override {
        if (!FServerPort.empty())
            Adb({"kill-server"});
    }

    TRunResult Adb(std::vector<std::string> args, int seconds = 30) {
        args.insert(args.begin(), {"adb", "-P", FServerPort});
        return testing_support::Run(args, {"HOME=" + FHome.Path().string(), "ADB_MDNS=0"}, seconds);
    }

    // Connects the server to the double; waits (bounded) for the wanted state.
    std::string Connect(const TDeviceDouble& device, const std::string& state = "device") {
        std::string serial = "127.0.0.1:" + std::to_string(device.Port());
        Adb({"connect", serial});
        std::string list;
        for (int i = 0; i < 50; ++i) {
            list = Adb({"devices"}).output;
            if (list.find(serial + "\t" + state) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(list.find(serial + "\t" + state), std::string::npos) << list;
        return serial;
    }

    std::filesystem::path WritePackage(const std::vector<std::uint8_t>& bytes) {
        auto file = FHome.Path() / "app.apk";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    std::filesystem::path PublicKey() const { return FHome.Path() / ".android" / "adbkey.pub"; }

    TTempDir FHome;
    std::string FServerPort;
};

struct TPathCase {
    const char* name;
    std::vector<std::string> doubleOptions;
    std::vector<std::string> expectedServices; // in the order the double saw them
};
void PrintTo(const TPathCase& c, std::ostream* os) {
    *os << c.name;
}

class RealAdbInstall : public RealAdb, public ::testing::WithParamInterface<TPathCase> {};

TEST_P(RealAdbInstall, InstallsEveryByteAndAnswersGetprop) {
    const TPathCase& c = GetParam();
    auto options = c.doubleOptions;
    options.insert(options.end(), {"--getprop", "ro.build.version.sdk=28"});
    TDeviceDouble device(options);
    std::string serial = Connect(device);
    auto bytes = RandomBytes(300 * 1000 + 7, 42);
    TRunResult install = Adb({"-s", serial, "install", "-r", WritePackage(bytes).string()});
    EXPECT_EQ(install.exitCode, 0) << install.output;
    EXPECT_NE(install.output.find("Success"), std::string::npos) << install.output;
    TRunResult prop = Adb({"-s", serial, "shell", "getprop", "ro.build.version.sdk"});
    EXPECT_EQ(prop.output, "28\n");

    std::string log = device.Log();
    EXPECT_NE(log.find("bytes " + std::to_string(bytes.size()) + " fnv1a64 " + Fnv1aHex(bytes)),
              std::string::npos)
        << log;
    std::size_t at = 0;
    for (const std::string& service : c.expectedServices) {
        std::size_t found = log.find("open " + service, at);
        ASSERT_NE(found, std::string::npos) << service << "\n" << log;
        at = found;
    }
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RealAdbInstall,
    ::testing::Values(TPathCase{"Modern", {}, {"abb_exec:package\\0install\\0-r\\0-S\\0300007"}},
                      TPathCase{"CmdOnly",
                                {"--features", "shell_v2,cmd,stat_v2"},
                                {"exec:cmd package 'install' '-r' -S 300007"}},
                      TPathCase{
                          "OldPush",
                          {"--features", "", "--version", "0x01000000", "--max-payload", "4096"},
                          {"sync:", "shell:pm 'install' '-r' '/data/local/tmp/app.apk'",
                           "shell:rm '/data/local/tmp/app.apk'"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The double's split-package session services as Debian's adb uses them for
// install-multiple: one session, each part streamed, then the commit.
TEST_F(RealAdb, InstallMultipleGoesThroughOneSession) {
    for (const std::vector<std::string>& features :
         {std::vector<std::string>{}, std::vector<std::string>{"--features", "shell_v2,cmd"}}) {
        TDeviceDouble device(features);
        std::string serial = Connect(device);
        auto base = RandomBytes(200 * 1000 + 3, 7);
        auto split = RandomBytes(50 * 1000 + 1, 8);
        auto basePath = WritePackage(base);
        auto splitPath = basePath.parent_path() / "split.apk";
        std::ofstream(splitPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(split.data()),
                   static_cast<std::streamsize>(split.size()));
        TRunResult install =
            Adb({"-s", serial, "install-multiple", "-r", basePath.string(), splitPath.string()});
        EXPECT_EQ(install.exitCode, 0) << install.output;
        EXPECT_NE(install.output.find("Success"), std::string::npos) << install.output;
        std::string log = device.Log();
        EXPECT_NE(log.find("session create"), std::string::npos) << log;
        for (const auto& part : {base, split})
            EXPECT_NE(
                log.find("bytes " + std::to_string(part.size()) + " fnv1a64 " + Fnv1aHex(part)),
                std::string::npos)
                << log;
        EXPECT_NE(log.find("session commit"), std::string::npos) << log;
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
    }
}

TEST_F(RealAdb, FailureAnswerReachesTheUserVerbatim) {
    TDeviceDouble device({"--answer", "Failure [INSTALL_FAILED_TEST_ONLY: installPackageLI]"});
    std::string serial = Connect(device);
    TRunResult install =
        Adb({"-s", serial, "install", "-r", WritePackage(RandomBytes(1000, 1)).string()});
    EXPECT_NE(install.exitCode, 0);
    EXPECT_NE(install.output.find("Failure [INSTALL_FAILED_TEST_ONLY: installPackageLI]"),
              std::string::npos)
        << install.output;
}

TEST_F(RealAdb, AnswerGivenPartWayReachesTheUser) {
    TDeviceDouble device({"--answer", "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]", "--fault",
                          "early:100000", "--max-payload", "65536"});
    std::string serial = Connect(device);
    TRunResult install =
        Adb({"-s", serial, "install", "-r", WritePackage(RandomBytes(1000000, 5)).string()});
    EXPECT_NE(install.exitCode, 0);
    EXPECT_NE(install.output.find("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"),
              std::string::npos)
        << install.output;
    EXPECT_NE(device.Log().find("fault early answer after 131072"), std::string::npos)
        << device.Log();
}

TEST_F(RealAdb, KnownKeySignatureIsVerified) {
    ASSERT_TRUE(std::filesystem::exists(PublicKey()));
    TDeviceDouble device({"--auth", "key", "--keys", PublicKey().string()});
    std::string serial = Connect(device);
    EXPECT_EQ(Adb({"-s", serial, "shell", "getprop", "ro.build.version.sdk"}).output, "30\n");
    std::string log = device.Log();
    EXPECT_NE(log.find("auth signature ok"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth signature rejected"), std::string::npos) << log;
}

TEST_F(RealAdb, UnknownKeyIsOfferedAndAccepted) {
    TDeviceDouble device({"--auth", "key", "--new-key", "accept"});
    std::string serial = Connect(device);
    std::string log = device.Log();
    EXPECT_NE(log.find("auth signature rejected"), std::string::npos) << log;
    EXPECT_NE(log.find("auth public key valid"), std::string::npos) << log;
}

TEST_F(RealAdb, UnknownKeyNeverAnsweredLeavesTheDeviceUnauthorized) {
    TDeviceDouble device({"--auth", "key", "--new-key", "silent"});
    std::string serial = Connect(device, "unauthorized");
    TRunResult shell = Adb({"-s", serial, "shell", "getprop", "ro.build.version.sdk"});
    EXPECT_NE(shell.output.find("unauthorized"), std::string::npos) << shell.output;
}

TEST_F(RealAdb, ConnectionClosedMidStreamFailsTheInstall) {
    TDeviceDouble device({"--fault", "close:100000"});
    std::string serial = Connect(device);
    TRunResult install =
        Adb({"-s", serial, "install", "-r", WritePackage(RandomBytes(400000, 3)).string()});
    EXPECT_NE(install.exitCode, 0) << install.output;
    EXPECT_EQ(install.output.find("Success"), std::string::npos) << install.output;
    EXPECT_NE(device.Log().find("fault close after"), std::string::npos);
}

// Our smart-socket client against the real server, which holds three doubles (one per
// install path), found through ANDROID_ADB_SERVER_PORT as the program finds a server.
TEST_F(RealAdb, OurClientInstallsThroughTheRealServer) {
    setenv("ANDROID_ADB_SERVER_PORT", FServerPort.c_str(), 1);
    adb::TSmartSocketClient client(
        adb::ServerPortFromEnvironment(std::getenv("ANDROID_ADB_SERVER_PORT")),
        std::chrono::seconds(10));
    EXPECT_EQ(client.Version(), 41);

    struct TDevice {
        std::vector<std::string> options;
        std::string model;
    };
    std::vector<TDevice> kinds = {
        {{"--model", "Modern"}, "Modern"},
        {{"--model", "CmdOnly", "--features", "shell_v2,cmd,stat_v2"}, "CmdOnly"},
        {{"--model", "Old", "--features", "", "--version", "0x01000000", "--max-payload", "4096"},
         "Old"}};
    std::vector<std::unique_ptr<TDeviceDouble>> doubles;
    std::vector<std::string> serials;
    for (const TDevice& k : kinds) {
        doubles.push_back(std::make_unique<TDeviceDouble>(k.options));
        serials.push_back(Connect(*doubles.back()));
    }
    auto list = adb::ParseDeviceList(client.DevicesText());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const install::TDevice& d) { return d.serial == serials[i]; });
        ASSERT_NE(it, list.end()) << serials[i];
        EXPECT_EQ(it->state, "device");
        EXPECT_EQ(it->model, kinds[i].model);
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        adb::TServerDevice device(client, serials[i]);
        auto bytes = RandomBytes(250000 + i, static_cast<unsigned>(i));
        adb::TMemoryPackage package(bytes);
        std::string answer = adb::InstallPackage(device, package, "app.apk", {});
        EXPECT_NE(answer.find("Success"), std::string::npos) << kinds[i].model << ": " << answer;
        EXPECT_EQ(adb::RunShell(device, "getprop ro.build.version.sdk"), "30\n");
        std::string log = doubles[i]->WaitForLog("getprop");
        EXPECT_NE(log.find("bytes " + std::to_string(bytes.size()) + " fnv1a64 " + Fnv1aHex(bytes)),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(doubles[0]->Log().find("open abb_exec:package"), std::string::npos);
    EXPECT_NE(doubles[1]->Log().find("open exec:cmd package install "), std::string::npos);
    EXPECT_NE(doubles[2]->Log().find("open sync:"), std::string::npos);

    try {
        adb::TServerDevice missing(client, "no-such-serial");
        FAIL() << "an unknown serial was accepted";
    } catch (const adb::TServerRefusedError& e) {
        EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
    }
}

} // namespace

// The double's `dumpsys package` through the real server, read by our parser: the
// package's own block, not the helper package or the hidden system copy beside it.
TEST_F(RealAdb, DumpsysPackageReachesTheParser) {
    TDeviceDouble device({"--installed", "com.pomelux.signing:302:3.0.2:8f3a2b1c,12ab:5f0e1d2c"});
    std::string serial = Connect(device);
    TRunResult dump = Adb({"-s", serial, "shell", "dumpsys", "package", "com.pomelux.signing"});
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    const install::TPhonePackage p =
        install::ParseDumpsysPackage(dump.output, "com.pomelux.signing");
    EXPECT_TRUE(p.installed);
    EXPECT_EQ(p.versionCode, 302);
    EXPECT_EQ(p.versionName, "3.0.2");
    EXPECT_EQ(p.signers, std::vector<uint32_t>({0x8f3a2b1cu, 0x12abu}));
    EXPECT_EQ(p.pastSigners, std::vector<uint32_t>({0x5f0e1d2cu}));
    TRunResult other = Adb({"-s", serial, "shell", "dumpsys", "package", "com.pomelux.other"});
    EXPECT_FALSE(install::ParseDumpsysPackage(other.output, "com.pomelux.other").installed);
}
