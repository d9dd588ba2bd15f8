#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "install/DeviceBridge.h"

namespace install {

// The phone's API level: `getprop ro.build.version.sdk` on the phone.
inline constexpr std::string_view kSdkPropertyCommand = "getprop ro.build.version.sdk";

// An API level written as a plain number of one to three digits, at least 1
// ("34"); nothing for anything else (blanks included).
std::optional<int> ParseApiLevel(std::string_view digits);

// The level getprop printed ("34\r\n"); nothing for an empty answer, an error
// or anything else that is not a plain number, so the check is skipped rather
// than an installation blocked.
std::optional<int> ParseSdkProperty(std::string_view getpropOutput);
std::optional<int> ReadPhoneApi(IDeviceBridge& bridge, std::string_view serial);

} // namespace install
