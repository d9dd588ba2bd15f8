#include "install/PhoneSdk.h"

#include <charconv>

namespace install {

std::optional<int> ParseApiLevel(std::string_view text) {
    // API levels have one to three digits; anything longer is no level.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

std::optional<int> ParseSdkProperty(std::string_view getpropOutput) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
    };
    while (!getpropOutput.empty() && isSpace(getpropOutput.front()))
        getpropOutput.remove_prefix(1);
    while (!getpropOutput.empty() && isSpace(getpropOutput.back()))
        getpropOutput.remove_suffix(1);
    return ParseApiLevel(getpropOutput);
}

std::optional<int> ReadPhoneApi(IDeviceBridge& bridge, std::string_view serial) {
    return ParseSdkProperty(bridge.Shell(serial, kSdkPropertyCommand));
}

} // namespace install
