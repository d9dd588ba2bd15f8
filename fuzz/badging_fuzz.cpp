// The badging parser over arbitrary tool output: any bytes, any lines.
#include "apk/Badging.h"
#include "base/SplitString.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const base::TStringList lines = base::SplitString(text, "\r\n");
    if (!apk::IsRejectedBadging(lines))
        (void)apk::ParseBadging(lines);
    for (const auto& line : lines)
        (void)apk::SdkLevelToName(line);
    return 0;
}
