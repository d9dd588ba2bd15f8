// How long the emulator search takes when no emulator runs: the concurrent scan over
// every candidate port, next to trying the same ports one connect at a time. Run
// under Wine (refused loopback connects return at once there); on Windows a refused
// loopback connect takes about a second, which the concurrent scan caps at its limit.
//
// Then the whole search of the program's own host (THostBridge::List) when several
// loopback ports accept but never speak ADB (other programs' servers): each such port
// is given the probe time, all at once, so the search takes about one probe time
// however many there are.
#include "DeviceDoubles.h"
#include "adb/Emulators.h"
#include "adb/LoopbackScan.h"
#include "adb/Transport.h"
#include "app/HostBridge.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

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

    const doubles::TLoopbackSocket nothing(false); // no adb server
    for (const int count : {1, 4, 8}) {
        std::vector<std::unique_ptr<doubles::TLoopbackSocket>> silent;
        app::THostBridgeOptions options;
        options.useUsb = false;
        options.serverPort = nothing.port;
        for (int i = 0; i < count; ++i) {
            silent.push_back(std::make_unique<doubles::TLoopbackSocket>(true));
            options.emulatorPorts.push_back(silent.back()->port);
        }
        const auto probe = options.probe;
        app::THostBridge bridge(std::move(options));
        bridge.List(); // the first search also reads (or makes) the adb key
        start = TClock::now();
        const auto devices = bridge.List().devices;
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        std::printf("search with %d silent ports: %.0f ms (probe %lld ms each), %zu devices\n",
                    count, ms,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(probe).count()),
                    devices.size());
    }
    return 0;
}
