// The Windows pieces of the built-in host together: the Winsock transport and the adb
// key under the portable connection, against the device double (device_double.exe,
// run here under Wine on 127.0.0.1). The double checks our signature against the
// adbkey.pub our code wrote, and parses the public key line we offer.
#include "DeviceDoubles.h"
#include "adb/AdbKeyStore.h"
#include "adb/Connection.h"
#include "adb/Services.h"
#include "adb/Transport.h"
#include "base/win/Win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

using namespace adb;
using namespace std::chrono_literals;

namespace {

class AdbHost : public ::testing::Test {
  protected:
    void SetUp() override {
        Folder = doubles::TempFolder("adbhost");
        Key = LoadOrCreateAdbKey(Folder + "\\.android", "tester@PC");
    }
    void TearDown() override { doubles::RemoveTree(Folder); }
    std::string PubPath() const { return Folder + "\\.android\\adbkey.pub"; }

    TConnectOptions Options() const {
        TConnectOptions options;
        options.keys = {Key};
        options.timeouts.connect = 10s;
        options.timeouts.authPrompt = 10s;
        options.timeouts.stream = 10s;
        return options;
    }

    std::string Folder;
    TAuthKeyPtr Key;
};

} // namespace

// The double knows our adbkey.pub: our signature of its token is accepted, and a
// package goes over the Winsock transport byte for byte.
TEST_F(AdbHost, KnownKeySignsAndInstalls) {
    doubles::TDouble device(Folder, "--auth key --keys \"" + PubPath() + "\"");
    ASSERT_NE(device.Port(), 0);
    TConnection connection(ConnectLoopback(device.Port(), 5s), Options());
    EXPECT_EQ(connection.Banner().state, "device");

    std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 5);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    TMemoryPackage package(bytes);
    const std::string answer = InstallPackage(connection, package, "app.apk", TInstallOptions{});
    EXPECT_EQ(answer.rfind("Success", 0), 0u) << answer;

    const std::string log = device.Log();
    EXPECT_NE(log.find("auth signature ok"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth signature rejected"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes " + std::to_string(bytes.size())), std::string::npos) << log;
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

// The double does not know us: our signature is refused, we offer the public key
// line, the double parses it and (as a user tapping "allow") lets us in.
TEST_F(AdbHost, UnknownKeyIsOfferedAndAccepted) {
    doubles::TDouble device(Folder, "--auth key --new-key accept");
    ASSERT_NE(device.Port(), 0);
    bool prompted = false;
    auto options = Options();
    options.onAuthPrompt = [&] { prompted = true; };
    TConnection connection(ConnectLoopback(device.Port(), 5s), options);
    EXPECT_EQ(connection.Banner().state, "device");
    EXPECT_TRUE(prompted);
    const std::string log = device.Log();
    EXPECT_NE(log.find("auth public key valid"), std::string::npos) << log;
}
