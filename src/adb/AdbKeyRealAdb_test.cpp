// A key in the files our writer makes is Google's adb's key: Debian's adb server,
// started with HOME holding only our adbkey and adbkey.pub, signs a device's token
// with it, and the device double accepts the signature against our adbkey.pub. The
// numbers come from OpenSSL and from the program's own generator (BoringSSL).
#include "adb/AdbKeyFormat.h"
#include "adb/AdbKeyStore.h"
#include "doubles/DeviceDouble.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace testing_support;

namespace {

std::uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Writes the key into a fresh HOME's .android and has Debian's adb server connect to
// a device double that knows only our adbkey.pub.
void ExpectDebianAdbSignsWith(const adb::TRsaPrivateKey& key, TTempDir& home) {
    const auto android = home.Path() / ".android";
    std::filesystem::create_directories(android);
    const std::string pem = adb::EncodePrivateKeyPem(key);
    const std::string pub = adb::AdbPublicKeyLine(key, "ours@test");
    WriteText(android / "adbkey", pem);
    chmod((android / "adbkey").c_str(), 0600);
    WriteText(android / "adbkey.pub", pub);

    TDeviceDouble device({"--auth", "key", "--keys", (android / "adbkey.pub").string()});
    const std::string port = std::to_string(FreeLoopbackPort());
    const std::vector<std::string> env = {"HOME=" + home.Path().string(), "ADB_MDNS=0"};
    auto adb = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"adb", "-P", port});
        return testing_support::Run(args, env, 30);
    };
    ASSERT_EQ(adb({"start-server"}).exitCode, 0);
    const std::string serial = "127.0.0.1:" + std::to_string(device.Port());
    adb({"connect", serial});
    std::string list;
    for (int i = 0; i < 50 && list.find(serial + "\tdevice") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list = adb({"devices"}).output;
    }
    adb({"kill-server"});

    EXPECT_NE(list.find(serial + "\tdevice"), std::string::npos) << list;
    const std::string log = device.Log();
    EXPECT_NE(log.find("auth signature ok"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth signature rejected"), std::string::npos) << log;
    // adb used the key as it was and did not write another one.
    EXPECT_EQ(ReadText(android / "adbkey"), pem);
    EXPECT_EQ(ReadText(android / "adbkey.pub"), pub);
}

} // namespace

TEST(AdbKeyRealAdb, DebianAdbSignsWithTheKeyWeWrote) {
    if (!std::filesystem::exists("/usr/bin/adb") ||
        testing_support::Run({"openssl", "version"}).exitCode != 0)
        GTEST_SKIP() << "Debian's adb or openssl is not installed";
    TTempDir home;
    // The numbers come from OpenSSL; both files are written by our code.
    const auto generated = home.Path() / "generated.pem";
    ASSERT_EQ(testing_support::Run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                    "rsa_keygen_bits:2048", "-out", generated.string()})
                  .exitCode,
              0);
    const adb::TRsaPrivateKey key = adb::ParsePrivateKeyPem(ReadText(generated));
    std::filesystem::remove(generated);
    ExpectDebianAdbSignsWith(key, home);
}

TEST(AdbKeyRealAdb, DebianAdbSignsWithAKeyWeMade) {
    if (!std::filesystem::exists("/usr/bin/adb"))
        GTEST_SKIP() << "Debian's adb is not installed";
    TTempDir home;
    ExpectDebianAdbSignsWith(adb::GenerateRsaKey(), home);
}
