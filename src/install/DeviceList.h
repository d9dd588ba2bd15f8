#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "install/DeviceBridge.h"

namespace install {

// True for adb's own emulators (emulator-5554) and for PC emulators that adb
// reaches on this computer (127.0.0.1:7555 and the like).
bool IsEmulator(const TDevice& device);

// The model as people write it: adb puts '_' for blanks ("Redmi_Note_8" ->
// "Redmi Note 8"); the product when no model is known; else empty.
std::string DisplayModel(const TDevice& device);

// One line of the phone picker: "Redmi Note 8（a1b2c3d4）", "模拟器 MuMu（127.0.0.1:7555）".
std::string DeviceLabel(const TDevice& device);

} // namespace install
