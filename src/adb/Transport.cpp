#include "adb/Transport.h"

namespace adb {

void ITransport::ReadExact(std::span<std::uint8_t> data, TDuration timeout) {
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t got = ReadSome(data.subspan(done), timeout);
        if (got == 0)
            throw TClosedError("the device closed the connection");
        done += got;
    }
}

} // namespace adb
