#include "install/DeviceList.h"

namespace install {
bool IsEmulator(const TDevice& device) {
    const std::string_view serial = device.serial;
    return serial.starts_with("emulator-") || serial.starts_with("127.0.0.1:") ||
           serial.starts_with("localhost:") || serial.starts_with("[::1]:");
}

std::string DisplayModel(const TDevice& device) {
    std::string model = device.model.empty() ? device.product : device.model;
    std::replace(model.begin(), model.end(), '_', ' ');
    return model;
}

std::string DeviceLabel(const TDevice& device) {
    const std::string model = DisplayModel(device);
    std::string label;
    if (IsEmulator(device))
        label = model.empty() ? "模拟器" : "模拟器 " + model;
    else
        label = model.empty() ? "手机" : model;
    return label + "（" + device.serial + "）";
}

} // namespace install
