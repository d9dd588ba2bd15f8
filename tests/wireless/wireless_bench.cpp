// Install speed over wireless debugging's TLS beside plain TCP, both to doubles on
// loopback: the same package (64 MiB) through the same host code, to the device
// double over TCP (as to an emulator) and to the phone double inside TLS 1.3.
// Prints MB/s per run; loopback hides the network, so what is measured is the
// host's and the phone double's cost of TLS. Not a test: nothing is asserted.
#include "adb/Services.h"

#include "wireless/PhoneDouble.h"

#include <chrono>
#include <cstdio>
#include <random>

using namespace adb;
using namespace adb::wireless;

namespace {

double Install(IDevice& device, const TBytes& apk) {
    adb::wireless::TMemoryPackage package(apk);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = InstallPackage(device, package, "bench.apk", {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (answer.rfind("Success", 0) != 0)
        std::fprintf(stderr, "install answered %s\n", answer.c_str());
    return static_cast<double>(apk.size()) / 1e6 / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 64;
    TBytes apk(mib * 1024 * 1024);
    std::mt19937 rng(1);
    for (auto& b : apk)
        b = static_cast<std::uint8_t>(rng());

    TDeviceDouble emulator({});
    TPhoneDouble phone;
    THost host;
    host.Pair(phone, "482913");

    TConnectOptions plain;
    plain.timeouts.stream = std::chrono::seconds(60);
    TConnection tcp(ConnectLoopback(emulator.Port(), kTimeout), plain);
    auto tls = host.Connect(phone);
    std::printf("install of %zu MiB, MB/s (higher is faster)\n", mib);
    for (int run = 1; run <= 3; ++run) {
        const double overTcp = Install(tcp, apk);
        const double overTls = Install(*tls, apk);
        std::printf("run %d: TCP to the device double %.0f, TLS to the phone double %.0f\n", run,
                    overTcp, overTls);
    }
    return 0;
}
