#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "install/DeviceBridge.h"

namespace install {

// The phones of `adb devices -l` (or `adb devices`), in the order listed.
// Lines end in CR LF or LF; adb's own chatter ("* daemon started successfully",
// "adb server version … killing...", the heading) and lines whose state is no
// state adb knows are left out.
std::vector<TDevice> ParseDeviceList(std::string_view output);

// True for adb's own emulators (emulator-5554) and for PC emulators that adb
// reaches on this computer (127.0.0.1:7555 and the like).
bool IsEmulator(const TDevice& device);

// The model as people write it: adb puts '_' for blanks ("Redmi_Note_8" ->
// "Redmi Note 8"); the product when no model is known; else empty.
std::string DisplayModel(const TDevice& device);

// One line of the phone picker: "Redmi Note 8（a1b2c3d4）", "模拟器 MuMu（127.0.0.1:7555）".
std::string DeviceLabel(const TDevice& device);

} // namespace install
