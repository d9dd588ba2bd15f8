#include "adb/DeviceList.h"

#include "adb/Emulators.h"

namespace adb {

TDeviceInfo DeviceInfoFromBanner(std::string serial, const TBanner& banner) {
    TDeviceInfo info;
    info.serial = std::move(serial);
    info.state = banner.state;
    info.product = banner.product;
    info.model = banner.model;
    info.device = banner.device;
    return info;
}

std::vector<TDeviceInfo> ScanLoopbackPorts(const std::vector<std::uint16_t>& ports,
                                           const TAuthKeys& keys, TDuration probe) {
    std::vector<TDeviceInfo> found;
    for (std::uint16_t port : ports) {
        TTransportPtr transport;
        try {
            transport = ConnectLoopback(port, probe);
        } catch (const TAdbError&) {
            continue; // nothing listens there
        }
        TConnectOptions options;
        options.keys = keys;
        options.timeouts.connect = probe;
        options.timeouts.authPrompt = TDuration(0);
        options.offerPublicKey = false;
        try {
            TConnection connection(std::move(transport), options);
            found.push_back(DeviceInfoFromBanner(EmulatorSerial(port), connection.Banner()));
        } catch (const TUnauthorizedError&) {
            found.push_back(TDeviceInfo{EmulatorSerial(port), "unauthorized", {}, {}, {}, {}});
        } catch (const TAdbError&) {
            // Something else listens on the port (or a device that never answers).
        }
    }
    return found;
}

} // namespace adb
