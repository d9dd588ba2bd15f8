// The split-package readers on arbitrary archives: the first byte picks the
// container kind, the rest is the file. Every refusal must be a base::TDataError (the
// Chinese refusals, damaged parts, zip bombs, phones nothing fits); whatever
// opens must choose parts from its own list and stream each to its stated size.
#include "bundle/SplitPackage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const bundle::TContainerKind Kinds[] = {
        bundle::TContainerKind::Xapk, bundle::TContainerKind::Apks, bundle::TContainerKind::Apkm};
    const bundle::TContainerKind kind = Kinds[data[0] % 3];
    try {
        const bundle::TSplitPackage package = bundle::OpenSplitContainer(
            apk::MakeMemoryFile(std::vector<uint8_t>(data + 1, data + size)), kind);
        if (package.Parts().empty() || package.Base().kind != bundle::TPartKind::Base)
            __builtin_trap();
        const bundle::TDeviceConfig phones[] = {
            {{"arm64-v8a", "armeabi-v7a"}, 440, {"zh-CN"}, 33},
            {{}, 0, {}, 0},
        };
        for (const bundle::TDeviceConfig& phone : phones) {
            try {
                const auto chosen = package.ChooseParts(phone);
                if (chosen.empty() || chosen.front()->kind != bundle::TPartKind::Base)
                    __builtin_trap();
                for (const bundle::TSplitPart* part : chosen) {
                    if (part < package.Parts().data() ||
                        part >= package.Parts().data() + package.Parts().size())
                        __builtin_trap();
                    try {
                        auto reader = package.OpenPart(*part);
                        uint64_t total = 0;
                        total = apk::CopyPart(*reader, [](const uint8_t*, size_t) {});
                        if (total != reader->Size())
                            __builtin_trap();
                    } catch (const base::TDataError&) {
                    }
                }
            } catch (const base::TDataError&) {
            }
        }
    } catch (const base::TDataError&) {
    }
    return 0;
}
