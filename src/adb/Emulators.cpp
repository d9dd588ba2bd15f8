#include "adb/Emulators.h"

#include <algorithm>

namespace adb {

// Sources of the numbers:
// * adb's own range: the Android developer documentation of adb (and the emulator's
//   networking page) says the server scans 5555-5585, each emulator taking an even console
//   port and the next odd one for adb (5554/5555, 5556/5557...). So the adb ports are the
//   odd numbers 5555..5585, checked against that text. LDPlayer and BlueStacks use this range.
// * The Windows emulators popular in China publish their ports in their own help pages,
//   which could not be reached from here; these numbers are the widely repeated ones and
//   are not confirmed against the vendors' current pages: MuMu 7555, MuMu 12 16384 + 32*n,
//   Nox 62001 then 62025 + n, MEmu 21503 + 10*n. A wrong guess costs one refused connect
//   on loopback, which is immediate.
std::vector<std::uint16_t> EmulatorPorts() {
    std::vector<std::uint16_t> ports;
    for (int p = 5555; p <= 5585; p += 2)
        ports.push_back(static_cast<std::uint16_t>(p));
    ports.push_back(7555);
    for (int n = 0; n < 8; ++n)
        ports.push_back(static_cast<std::uint16_t>(16384 + 32 * n));
    ports.push_back(62001);
    for (int n = 0; n < 8; ++n)
        ports.push_back(static_cast<std::uint16_t>(62025 + n));
    for (int n = 0; n < 8; ++n)
        ports.push_back(static_cast<std::uint16_t>(21503 + 10 * n));
    return ports;
}

std::string EmulatorSerial(std::uint16_t port) {
    if (port >= 5555 && port <= 5585 && port % 2 == 1)
        return "emulator-" + std::to_string(port - 1);
    return "127.0.0.1:" + std::to_string(port);
}

} // namespace adb
