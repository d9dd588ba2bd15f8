#include "app/PhoneConfig.h"

namespace app {

apk::TDeviceConfig ReadDeviceConfig(install::IDeviceBridge& bridge, std::string_view serial,
                                    std::optional<int> phoneApi) {
    apk::TDeviceConfig config;
    config.abis = apk::ParseAbiList(bridge.Shell(serial, "getprop ro.product.cpu.abilist"));
    // `wm density` follows the user's display-size setting, which is what the
    // phone's resources follow; old phones lack the command.
    config.densityDpi = apk::ParseWmDensity(bridge.Shell(serial, "wm density"));
    if (config.densityDpi == 0)
        config.densityDpi =
            apk::ParseNumberProperty(bridge.Shell(serial, "getprop ro.sf.lcd_density"));
    std::string locale =
        apk::ParseLocaleProperty(bridge.Shell(serial, "getprop persist.sys.locale"));
    if (locale.empty())
        locale = apk::ParseLocaleProperty(bridge.Shell(serial, "getprop ro.product.locale"));
    if (!locale.empty())
        config.locales.push_back(locale);
    config.sdk = phoneApi.value_or(0);
    return config;
}

} // namespace app
