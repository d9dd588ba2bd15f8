#include "adb/Stream.h"

#include <algorithm>
#include <vector>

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

void StreamBytes(IStream& stream, std::uint64_t size, std::size_t chunk,
                 const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                 const std::function<void(std::uint64_t)>& sent) {
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(chunk, 1));
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        const std::size_t got = read(std::span<std::uint8_t>(buffer.data(), want));
        if (got == 0 || got > want)
            throw TAdbError(std::string(kSourceEndedText));
        stream.WriteAhead(std::span<const std::uint8_t>(buffer.data(), got));
        done += got;
        if (sent)
            sent(done);
    }
    stream.FinishWrite();
}

} // namespace adb
