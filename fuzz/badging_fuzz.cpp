// The badging parser over arbitrary tool output: any bytes, any lines.
#include "apk/Badging.h"
#include "base/SplitString.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct TSink : apk::IBadgingSink {
    size_t calls = 0;
    void SetPackageName(const std::string& s) override { calls += s.size(); }
    void SetVersionName(const std::string& s) override { calls += s.size(); }
    void SetSysRequest(const std::string& s) override { calls += s.size(); }
    void AddPermission(const std::string& s) override { calls += s.size(); }
    void SetAppName(const std::string& s) override { calls += s.size(); }
    void ShowIcon(const std::string& s) override { calls += s.size(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const base::TStringList lines = base::SplitString(text, "\r\n");
    TSink sink;
    if (!apk::IsRejectedBadging(lines))
        apk::ParseBadging(lines, sink);
    for (const auto& line : lines)
        (void)apk::SdkLevelToName(line);
    return 0;
}
