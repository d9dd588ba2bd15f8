#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace install {

// One line of the device list.
struct TDevice {
    std::string serial = {}; // may hold blanks
    std::string state = {}; // device, unauthorized, offline, authorizing, connecting, recovery, …
    // Empty when adb did not name them.
    std::string product = {}, model = {}, device = {}, transportId = {};
    bool operator==(const TDevice&) const = default;
};

struct TInstallOptions {
    bool reinstall = true;           // -r: always, an app already there is replaced
    bool testOnly = false;           // -t
    bool bypassLowTargetSdk = false; // --bypass-low-target-sdk-block (Android 14 and later)
    bool operator==(const TInstallOptions&) const = default;
};

// The phones as the program reaches them: through adb.exe, or through the
// program's own host. Each answer is the text the phone or adb printed, which
// the caller judges. An empty serial means "the only phone": no device is named,
// as when one phone is attached.
class IDeviceBridge {
  public:
    virtual ~IDeviceBridge() = default;
    virtual std::vector<TDevice> List() = 0;
    virtual std::string Install(std::string_view serial, std::string_view file,
                                const TInstallOptions& options) = 0;
    virtual std::string Shell(std::string_view serial, std::string_view command) = 0;
    virtual std::string Uninstall(std::string_view serial, std::string_view packageName) = 0;
};

} // namespace install
