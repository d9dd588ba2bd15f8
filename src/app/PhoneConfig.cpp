#include "app/PhoneConfig.h"

namespace app {

bundle::TDeviceConfig ReadDeviceConfig(install::IDeviceBridge& bridge, std::string_view serial,
                                       std::optional<int> phoneApi) {
    bundle::TDeviceConfig config;
    config.abis = bundle::ParseAbiList(bridge.Shell(serial, "getprop ro.product.cpu.abilist"));
    // `wm density` follows the user's display-size setting, which is what the
    // phone's resources follow; old phones lack the command.
    config.densityDpi = bundle::ParseWmDensity(bridge.Shell(serial, "wm density"));
    if (config.densityDpi == 0)
        config.densityDpi =
            bundle::ParseNumberProperty(bridge.Shell(serial, "getprop ro.sf.lcd_density"));
    std::string locale =
        bundle::ParseLocaleProperty(bridge.Shell(serial, "getprop persist.sys.locale"));
    if (locale.empty())
        locale = bundle::ParseLocaleProperty(bridge.Shell(serial, "getprop ro.product.locale"));
    if (!locale.empty())
        config.locales.push_back(locale);
    config.sdk = phoneApi.value_or(0);
    return config;
}

} // namespace app
