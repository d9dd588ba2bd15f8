#include "adb/DeviceList.h"

#include "adb/Emulators.h"
#include "base/Text.h"

#include <algorithm>
#include <optional>

namespace adb {

namespace {

// Every state that adb prints for a connection.
constexpr std::string_view kStates[] = {
    "device", "unauthorized", "offline",    "authorizing", "connecting", "recovery",
    "rescue", "sideload",     "bootloader", "host",        "unknown",    "detached",
};
constexpr std::string_view kNoPermissions = "no permissions";

// The attributes that -l appends after the state.
constexpr std::string_view kAttributes[] = {
    "product:", "model:", "device:", "transport_id:", "usb:"};

struct TToken {
    std::size_t begin, end;
};

std::vector<TToken> Tokens(std::string_view line) {
    std::vector<TToken> tokens;
    for (std::size_t i = 0; i < line.size();) {
        while (i < line.size() && base::IsBlank(line[i]))
            ++i;
        const std::size_t begin = i;
        while (i < line.size() && !base::IsBlank(line[i]))
            ++i;
        if (i > begin)
            tokens.push_back({begin, i});
    }
    return tokens;
}

std::string_view AttributeName(std::string_view token) {
    for (std::string_view name : kAttributes)
        if (token.starts_with(name))
            return name;
    return {};
}

void SetAttribute(TDeviceInfo& device, std::string_view name, std::string_view value) {
    if (name == "product:")
        device.product = value;
    else if (name == "model:")
        device.model = value;
    else if (name == "device:")
        device.device = value;
    else if (name == "transport_id:")
        device.transportId = value;
}

std::optional<TDeviceInfo> ParseLine(std::string_view line) {
    line = base::Trim(line);
    if (line.empty() || line.starts_with('*') || line.starts_with("List of devices"))
        return std::nullopt;

    TDeviceInfo device;
    // Linux only: "SERIAL  no permissions (…); see [http://…]", maybe with attributes.
    if (const std::size_t at = line.find(kNoPermissions); at != std::string_view::npos) {
        device.serial = base::Trim(line.substr(0, at));
        device.state = kNoPermissions;
        return device.serial.empty() ? std::nullopt : std::optional(device);
    }

    // A serial may hold blanks, so the state is read from the end: the last
    // word before the attributes.
    const std::vector<TToken> tokens = Tokens(line);
    std::size_t stateAt = tokens.size();
    while (stateAt > 0) {
        const TToken& t = tokens[stateAt - 1];
        const std::string_view word = line.substr(t.begin, t.end - t.begin);
        const std::string_view name = AttributeName(word);
        if (name.empty())
            break;
        SetAttribute(device, name, word.substr(name.size()));
        --stateAt;
    }
    if (stateAt < 2) // a state needs a serial before it
        return std::nullopt;
    const TToken& state = tokens[stateAt - 1];
    device.state = line.substr(state.begin, state.end - state.begin);
    if (std::find(std::begin(kStates), std::end(kStates), device.state) == std::end(kStates))
        return std::nullopt;
    device.serial = base::Trim(line.substr(0, state.begin));
    return device;
}

} // namespace

std::vector<TDeviceInfo> ParseDeviceList(std::string_view output) {
    std::vector<TDeviceInfo> devices;
    while (!output.empty()) {
        const std::size_t lf = output.find('\n');
        if (std::optional<TDeviceInfo> device = ParseLine(output.substr(0, lf)))
            devices.push_back(*std::move(device));
        if (lf == std::string_view::npos)
            break;
        output.remove_prefix(lf + 1);
    }
    return devices;
}

TDeviceInfo DeviceInfoFromBanner(std::string serial, const TBanner& banner) {
    TDeviceInfo info;
    info.serial = std::move(serial);
    info.state = banner.state;
    info.product = banner.product;
    info.model = banner.model;
    info.device = banner.device;
    return info;
}

} // namespace adb
