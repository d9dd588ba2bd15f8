// The host's wireless debugging (pairing, the TLS connect, an install inside TLS)
// against the phone double, both on Debian's android-libboringssl: the SPAKE2, TLS
// 1.3 and AES-GCM on the other side are the phone's own library. Loopback only.
#include "adb/Pairing.h"
#include "adb/Services.h"

#include "wireless/PhoneDouble.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace testing_support;

namespace adb::wireless {
namespace {

// The host's own name for the phone's wrong-code, closed and junk cases.
std::string PairingMessage(THost& host, const TPhoneDouble& phone, std::string_view code) {
    try {
        host.Pair(phone, code);
    } catch (const pairing::TPairingError& e) {
        return e.what();
    }
    return "paired";
}

TEST(Wireless, PairThenInstallInsideTls) {
    TPhoneDouble phone({"--guid", "adb-R58M123-AbCdEf", "--model", "Pixel_7"});
    THost host;
    EXPECT_EQ(host.Pair(phone, "482913"), "adb-R58M123-AbCdEf");
    EXPECT_NE(phone.WaitForLog("pairing ok").find("pairing ok tester@pc"), std::string::npos);
    EXPECT_EQ(phone.PairedKeys(), host.line + "\n");

    std::unique_ptr<TConnection> connection;
    try {
        connection = host.Connect(phone);
    } catch (const TAdbError& e) {
        FAIL() << e.what() << "\n" << phone.Log();
    }
    EXPECT_EQ(connection->Banner().model, "Pixel_7");
    std::mt19937 rng(3);
    TBytes apk(3 * 1024 * 1024 + 17);
    for (auto& b : apk)
        b = static_cast<std::uint8_t>(rng());
    TMemoryPackage package(apk);
    EXPECT_EQ(InstallPackage(*connection, package, "app.apk", {}), "Success\n");
    const std::string log = phone.WaitForLog("fnv1a64 " + Fnv1aHex(apk));
    EXPECT_NE(log.find("connect tls ok"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes " + std::to_string(apk.size()) + " fnv1a64 " + Fnv1aHex(apk)),
              std::string::npos)
        << log;
}

TEST(Wireless, QrPasswordPairsLikeACode) {
    TPhoneDouble phone({"--code", "Xy7Qm2Lp9Ab4Cd8E"});
    THost host;
    EXPECT_EQ(host.Pair(phone, "Xy7Qm2Lp9Ab4Cd8E"), "adb-DOUBLE01-Ab3dE6");
}

TEST(Wireless, WrongCodeStoresNothing) {
    TPhoneDouble phone;
    THost host;
    EXPECT_EQ(PairingMessage(host, phone, "482914"), pairing::kWrongCodeText);
    EXPECT_NE(phone.WaitForLog("pairing wrong code").find("pairing wrong code"), std::string::npos);
    EXPECT_EQ(phone.PairedKeys(), "");
    // Nor may the unpaired key connect.
    EXPECT_THROW(host.Connect(phone), TNotTrustedError);
}

TEST(Wireless, KeyThePhoneDoesNotKnowIsTold) {
    TPhoneDouble phone;
    THost paired, stranger;
    paired.Pair(phone, "482913");
    EXPECT_NO_THROW(paired.Connect(phone));
    try {
        stranger.Connect(phone);
        ADD_FAILURE() << "connected with an unknown key";
    } catch (const TNotTrustedError& e) {
        EXPECT_EQ(std::string(e.what()), kNotTrustedText);
    }
    EXPECT_NE(phone.WaitForLog("tls refused unknown key").find("tls refused"), std::string::npos);
}

TEST(Wireless, PhoneFaultsEachHaveTheirMessage) {
    struct TCase {
        const char* fault;
        std::string_view message;
    };
    for (const TCase& c : {TCase{"close-after-spake2", pairing::kClosedText},
                           TCase{"junk", pairing::kNotPairingPortText}}) {
        TPhoneDouble phone({"--pair-fault", c.fault});
        THost host;
        EXPECT_EQ(PairingMessage(host, phone, "482913"), c.message) << c.fault;
        EXPECT_EQ(phone.PairedKeys(), "") << c.fault;
    }
}

// After its limit of failures the phone stops listening; the next attempt cannot
// even connect, and that too is said plainly.
TEST(Wireless, PhoneStopsAfterTwentyFailures) {
    TPhoneDouble phone;
    THost host;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(PairingMessage(host, phone, "000000"), pairing::kWrongCodeText) << i;
    phone.WaitForLog("pairing stopped");
    try {
        PairAt(0x7F000001, phone.PairPort(), host.identity, host.line, "482913", kTimeout);
        ADD_FAILURE() << "paired after the phone stopped";
    } catch (const pairing::TPairingError& e) {
        EXPECT_EQ(std::string(e.what()), pairing::kNoPairingPortText);
    }
}

std::uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// What the phone double answers inside TLS is its session as a phone speaks it:
// the same connect port in clear, driven by Debian's adb, installs every byte.
TEST(Wireless, DebiansAdbInstallsOnThePhoneDoublesSession) {
    if (!std::filesystem::exists("/usr/bin/adb"))
        GTEST_SKIP() << "Debian's adb is not installed";
    TPhoneDouble phone({"--connect-in-clear", "1"});
    TTempDir home;
    const std::string port = std::to_string(FreePort());
    const auto adb = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"adb", "-P", port});
        return testing_support::Run(args, {"HOME=" + home.Path().string(), "ADB_MDNS=0"}, 30);
    };
    ASSERT_EQ(adb({"start-server"}).exitCode, 0);
    const std::string serial = "127.0.0.1:" + std::to_string(phone.ConnectPort());
    adb({"connect", serial});
    std::string list;
    for (int i = 0; i < 50 && list.find(serial + "\tdevice") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list = adb({"devices"}).output;
    }
    EXPECT_NE(list.find(serial + "\tdevice"), std::string::npos) << list;
    std::mt19937 rng(7);
    std::string bytes(200 * 1000 + 3, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng());
    const auto apk = home.Path() / "app.apk";
    std::ofstream(apk, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const TRunResult install = adb({"-s", serial, "install", "-r", apk.string()});
    adb({"kill-server"});
    EXPECT_NE(install.output.find("Success"), std::string::npos) << install.output;
    const std::string log = phone.Log();
    EXPECT_NE(log.find("received stream bytes " + std::to_string(bytes.size()) + " fnv1a64 " +
                       Fnv1aHex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))),
              std::string::npos)
        << log;
}

} // namespace
} // namespace adb::wireless
