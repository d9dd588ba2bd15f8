#include "adb/Stream.h"

namespace adb {

void IStream::ReadExact(std::span<std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t got = ReadSome(data.subspan(done));
        if (got == 0)
            throw TClosedError("the device closed the stream early");
        done += got;
    }
}

std::string IStream::ReadAll(std::size_t maxBytes) {
    std::string text;
    std::uint8_t buffer[16384];
    for (;;) {
        std::size_t got = ReadSome(buffer);
        if (got == 0)
            return text;
        if (text.size() + got > maxBytes)
            throw TProtocolError("the device's answer is too long");
        text.append(reinterpret_cast<const char*>(buffer), got);
    }
}

} // namespace adb
