// The USB descriptor walker and string descriptor reader on arbitrary bytes: a
// driver's buffer is outside input. Whatever is found must be a bulk pair one each way.
#include "adb/UsbDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto found = adb::FindAdbInterface(bytes)) {
        const auto& p = found->pipes;
        if (!(p.read.address & 0x80) || (p.write.address & 0x80) || (p.read.attributes & 3) != 2 ||
            (p.write.attributes & 3) != 2 || p.read.maxPacketSize == 0 ||
            p.write.maxPacketSize == 0)
            std::abort();
    }
    adb::ParseStringDescriptor(bytes);
    return 0;
}
