// The string descriptor reader on arbitrary bytes: a driver's buffer is outside input.
#include "adb/UsbDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    adb::ParseStringDescriptor(std::span<const std::uint8_t>(data, size));
    return 0;
}
