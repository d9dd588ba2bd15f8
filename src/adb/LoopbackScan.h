#pragma once
#include "adb/Transport.h"

#include <cstdint>
#include <span>
#include <vector>

namespace adb {

struct TOpenPort {
    std::uint16_t port;
    TTransportPtr transport;
};

// Connects to every port on 127.0.0.1 at once and returns the connections that were
// accepted within `timeout`, in the order of `ports`. Ports where nothing listens are
// left out; so is every port when sockets cannot be made at all. Whether a peer
// speaks ADB is for the caller to find out, with its own time-out on the first read.
std::vector<TOpenPort> ScanLoopback(std::span<const std::uint16_t> ports, TDuration timeout);

} // namespace adb
