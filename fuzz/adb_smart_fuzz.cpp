// An adb server's replies on arbitrary bytes: the OKAY/FAIL status with its hex length,
// and the host:devices-l text.
#include "adb/DeviceList.h"
#include "adb/SmartSocket.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    try {
        if (auto reply = adb::ParseSmartReply(bytes, data[0] & 1)) {
            if (reply->used > bytes.size() || reply->text.size() > 0xffff)
                __builtin_trap();
        }
    } catch (const adb::TAdbError&) {
    }
    auto list = adb::ParseDeviceList(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    for (const auto& d : list)
        if (d.serial.empty() || d.serial.size() > bytes.size())
            __builtin_trap();
    return 0;
}
