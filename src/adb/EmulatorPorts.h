#pragma once
#include <cstdint>
#include <vector>

namespace adb {

// The 127.0.0.1 ports where a PC emulator's adbd may listen, in the order to try
// them: adb's own range first (odd ports 5555-5585, also used by LDPlayer and
// BlueStacks), then the fixed ports of the emulators common in China. No port
// appears twice.
std::vector<std::uint16_t> EmulatorAdbPorts();

} // namespace adb
