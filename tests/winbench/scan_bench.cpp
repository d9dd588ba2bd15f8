// How long the emulator search takes when no emulator runs: the concurrent scan over
// every candidate port, next to trying the same ports one connect at a time. Run
// under Wine (refused loopback connects return at once there); on Windows a refused
// loopback connect takes about a second, which the concurrent scan caps at its limit.
#include "adb/Emulators.h"
#include "adb/LoopbackScan.h"
#include "adb/Transport.h"

#include <chrono>
#include <cstdio>

int main() {
    using TClock = std::chrono::steady_clock;
    const auto ports = adb::EmulatorPorts();
    const auto limit = adb::TDuration(300);

    auto start = TClock::now();
    const auto found = adb::ScanLoopback(ports, limit);
    const double concurrent =
        std::chrono::duration<double, std::milli>(TClock::now() - start).count();

    start = TClock::now();
    std::size_t open = 0;
    for (auto port : ports) {
        try {
            adb::ConnectLoopback(port, limit);
            ++open;
        } catch (const adb::TAdbError&) {
        }
    }
    const double sequential =
        std::chrono::duration<double, std::milli>(TClock::now() - start).count();

    std::printf("ports %zu, open %zu/%zu\n", ports.size(), found.size(), open);
    std::printf("concurrent scan %.1f ms, one at a time %.1f ms, ratio %.2f\n", concurrent,
                sequential, concurrent > 0 ? sequential / concurrent : 0.0);
    return 0;
}
