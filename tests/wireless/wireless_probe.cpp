// The Windows side of wireless debugging as the release builds it (MinGW, the
// program's BoringSSL, Winsock): pairs with a phone on 127.0.0.1 with a fresh adb
// key, connects to its connect port through STLS and TLS, installs a package of
// the given size inside TLS, and prints what happened and how fast. Run under Wine
// by tests/wireless/pair-wine.sh against the native phone double.
//
// wireless_probe PAIR_PORT CONNECT_PORT CODE MIB [TCP_PORT]
// With TCP_PORT (a device double on plain TCP, as an emulator), the same install
// goes there too, for the speed beside TLS.
#include "adb/AdbKeyStore.h"
#include "adb/Connection.h"
#include "adb/Package.h"
#include "adb/Pairing.h"
#include "adb/Services.h"
#include "adb/wireless/Pair.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace adb;
    if (argc < 5)
        return 2;
    const auto pairPort = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const auto connectPort = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::size_t mib = static_cast<std::size_t>(std::atoi(argv[4]));
    const TDuration timeout(10000);
    try {
        const TRsaPrivateKey key = GenerateRsaKey();
        const wireless::TTlsIdentity identity(key);
        const std::string line = AdbPublicKeyLine(key, "probe@wine");
        const std::string guid =
            wireless::PairAt(0x7F000001, pairPort, identity, line, argv[3], timeout);
        std::printf("paired %s\n", guid.c_str());
        TConnectOptions options;
        options.timeouts.connect = timeout;
        options.timeouts.stream = std::chrono::seconds(60);
        options.upgradeToTls = wireless::TlsUpgrade(identity, timeout);
        TConnection connection(ConnectLoopback(connectPort, timeout), options);
        std::printf("connected %s\n", connection.Banner().model.c_str());
        std::vector<std::uint8_t> bytes(mib * 1024 * 1024);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        TMemoryPackage package(std::move(bytes));
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = InstallPackage(connection, package, "probe.apk", {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("install %s", answer.c_str());
        std::printf("speed %.0f MB/s\n", static_cast<double>(mib) * 1.048576 / seconds);
        if (argc > 5) {
            TConnectOptions plain;
            plain.timeouts.stream = std::chrono::seconds(60);
            TConnection tcp(
                ConnectLoopback(static_cast<std::uint16_t>(std::atoi(argv[5])), timeout), plain);
            std::vector<std::uint8_t> again(mib * 1024 * 1024);
            for (std::size_t i = 0; i < again.size(); ++i)
                again[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
            TMemoryPackage samePackage(std::move(again));
            const auto t0 = std::chrono::steady_clock::now();
            const std::string tcpAnswer = InstallPackage(tcp, samePackage, "probe.apk", {});
            const double tcpSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("tcp install %s", tcpAnswer.c_str());
            std::printf("tcp speed %.0f MB/s\n", static_cast<double>(mib) * 1.048576 / tcpSeconds);
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    return 0;
}
