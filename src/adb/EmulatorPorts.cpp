#include "adb/EmulatorPorts.h"

#include <algorithm>

namespace adb {

std::vector<std::uint16_t> EmulatorAdbPorts() {
    // Instances per emulator beyond adb's range that are worth a connect attempt:
    // the scan tries every port at once, so each adds one socket, not time.
    constexpr int kInstances = 8;
    std::vector<std::uint16_t> ports;
    auto add = [&](int port) {
        const auto p = static_cast<std::uint16_t>(port);
        if (std::find(ports.begin(), ports.end(), p) == ports.end())
            ports.push_back(p);
    };
    // adb's local transports: console on the even port, adbd on the odd one after it.
    for (int port = 5555; port <= 5585; port += 2)
        add(port);
    add(7555); // MuMu (6.x)
    for (int n = 0; n < kInstances; ++n)
        add(16384 + 32 * n); // MuMu 12, one block of 32 ports per instance
    add(62001);              // Nox, first instance
    for (int n = 0; n < kInstances; ++n)
        add(62025 + n); // Nox, further instances
    for (int n = 0; n < kInstances; ++n)
        add(21503 + 10 * n); // MEmu
    for (int n = 4; n < kInstances; ++n)
        add(5555 + 10 * n); // BlueStacks 5 instances past adb's range (5595 ... 5625)
    return ports;
}

} // namespace adb
