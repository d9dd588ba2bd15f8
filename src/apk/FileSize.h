#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace apk {

// The size text of the information panel: kilobytes with one decimal up to
// 1,048,576 bytes, megabytes with two decimals above, rounded half away from
// zero, digits grouped by threes with the user's separators ("1,024.0 K",
// "4.77 M").
std::string FormatFileSize(uint64_t bytes, std::string_view thousandsSep,
                           std::string_view decimalSep);

} // namespace apk
