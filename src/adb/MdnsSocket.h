#pragma once
// The sockets of the mDNS querier: one per IPv4 interface, on port 5353 (shared
// with the system's own responder), joined to 224.0.0.251 there. Phones answer
// multicast queries to the group; whether they answer a query from another port
// is not known, so the querier listens where a responder would.
#include "adb/Mdns.h"

#include <memory>
#include <string>
#include <vector>

namespace adb::mdns {

struct TInterfaceResult {
    std::string name;       // the adapter's name as the system gives it
    std::uint32_t ipv4 = 0; // host order
    std::string failure;    // empty when its socket is open
};

class TSockets final : public IChannel {
  public:
    // Opens a socket for every IPv4 interface that is up; interfaces that fail
    // (a VPN adapter that refuses multicast, a port held exclusively) are skipped
    // and listed in Interfaces() with the reason.
    TSockets();
    ~TSockets() override;
    TSockets(const TSockets&) = delete;
    TSockets& operator=(const TSockets&) = delete;

    const std::vector<TInterfaceResult>& Interfaces() const { return FInterfaces; }
    bool AnyOpen() const;

    void Send(std::span<const std::uint8_t> packet) override;
    bool Receive(std::vector<std::uint8_t>& packet, std::chrono::milliseconds timeout) override;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::vector<TInterfaceResult> FInterfaces;
};

} // namespace adb::mdns
