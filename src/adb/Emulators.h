// The loopback ports where a PC emulator's adbd may listen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adb {

// Every port to try on 127.0.0.1, each once, adb's own range first.
std::vector<std::uint16_t> EmulatorPorts();

// The serial adb gives a device on a loopback port: "emulator-<console>" inside adb's
// own range (console = port - 1), "127.0.0.1:<port>" elsewhere.
std::string EmulatorSerial(std::uint16_t port);

} // namespace adb
