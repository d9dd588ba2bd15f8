// The resource table reader on arbitrary bytes: loading, the locale and density
// lists, and following references for several devices, as the badging dump does
// for labels and icons. A damaged table may only fail to load, with TFormatError.
#include "apk/ResourceTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    apk::TResourceTable table;
    try {
        table.Load(std::make_unique<apk::TMemorySource>(std::vector<uint8_t>(data, data + size)));
    } catch (const apk::TFormatError&) {
        return 0;
    }
    const std::vector<std::string> locales = table.Locales();
    table.Densities();
    table.AppDynamicRefTable();

    // The dump's device (en-US, medium density, very high SDK), some of the
    // table's own locales, and a high density.
    apk::TResConfig device;
    device.SetBcp47Locale("en-US");
    device.density = apk::TResConfig::DensityMedium;
    device.sdkVersion = 10000;
    device.orientation = apk::TResConfig::OrientationPort;
    device.screenLayout = apk::TResConfig::ScreenSizeNormal;
    std::vector<apk::TResConfig> requests = {device};
    for (size_t i = 0; i < locales.size() && i < 3; ++i) {
        apk::TResConfig request = device;
        request.SetBcp47Locale(locales[i]);
        requests.push_back(request);
    }
    device.density = 640;
    requests.push_back(device);

    for (const uint32_t package : {0x7Fu, 0x01u, 0x02u}) {
        for (uint32_t type = 1; type <= 6; ++type) {
            for (uint32_t entry = 0; entry < 4; ++entry) {
                for (const apk::TResConfig& request : requests) {
                    apk::TResValue value;
                    value.dataType = apk::TResValue::TypeReference;
                    value.data = (package << 24) | (type << 16) | entry;
                    // Every read is inside chunks checked at load time: a read
                    // outside them would throw here and fail the run.
                    table.ResolveReference(value, request);
                    table.ValueString(value);
                }
            }
        }
    }
    return 0;
}
