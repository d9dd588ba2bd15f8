// bundletool's toc.pb reader and its APK choice on arbitrary bytes. A table that
// does not decode must fail with TProtoError, a phone that nothing fits with
// TIncompatibleDevice; whatever is chosen must be a path the table lists.
#include "bundle/ApksToc.h"
#include "bundle/Protobuf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bundle::TBuildApksResult toc;
    try {
        toc = bundle::ParseBuildApksResult(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const bundle::TProtoError&) {
        return 0;
    }
    std::vector<std::string> listed;
    for (const auto& v : toc.variants)
        for (const auto& m : v.modules)
            for (const auto& a : m.apks)
                listed.push_back(a.path);
    for (const auto& m : toc.assetModules)
        for (const auto& a : m.apks)
            listed.push_back(a.path);
    const bundle::TDeviceConfig phones[] = {
        {{"arm64-v8a", "armeabi-v7a", "armeabi"}, 440, {"zh-CN", "en-US"}, 33},
        {{"x86"}, 160, {"iw"}, 19},
        {{}, 0, {}, 0},
    };
    for (const bundle::TDeviceConfig& phone : phones) {
        try {
            for (const std::string& path : bundle::SelectApksFromToc(toc, phone))
                if (std::find(listed.begin(), listed.end(), path) == listed.end())
                    __builtin_trap();
        } catch (const bundle::TIncompatibleDevice&) {
        }
    }
    return 0;
}
