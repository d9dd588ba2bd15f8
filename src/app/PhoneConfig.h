#pragma once
// What the choice of a split package's parts needs to know about the phone,
// asked through the device interface.
#include "bundle/DeviceConfig.h"
#include "install/DeviceBridge.h"

#include <optional>
#include <string_view>

namespace app {

// The phone's processors (ro.product.cpu.abilist), screen density (`wm density`,
// else ro.sf.lcd_density) and language (persist.sys.locale, else
// ro.product.locale). A question the phone does not answer leaves that field
// unknown, and the choice then keeps every part of its kind.
bundle::TDeviceConfig ReadDeviceConfig(install::IDeviceBridge& bridge, std::string_view serial,
                                       std::optional<int> phoneApi);

} // namespace app
