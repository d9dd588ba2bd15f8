// The mDNS sockets over Winsock. Windows' own responder (and Bonjour, where
// installed) holds port 5353 too; SO_REUSEADDR lets us share it, which is how
// every mDNS client on Windows listens.
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the Winsock types above it
#include <iphlpapi.h>

#include "adb/MdnsSocket.h"
#include "adb/Transport.h"
#include "base/win/Win.h"

#include <windows.h>

#include <algorithm>

namespace adb::mdns {

struct TSockets::TImpl {
    std::vector<SOCKET> sockets;
};

namespace {

std::string WinsockFailure(const char* step) {
    return std::string(step) + ": Winsock error " + std::to_string(WSAGetLastError());
}

SOCKET OpenFor(std::uint32_t ipv4, std::string& failure) {
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        failure = WinsockFailure("socket");
        return INVALID_SOCKET;
    }
    const BOOL one = TRUE;
    const DWORD ttl = 255, loop = 1;
    in_addr local{};
    local.s_addr = htonl(ipv4);
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(kGroup);
    join.imr_interface = local;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    u_long nonBlocking = 1;
    const char* step = nullptr;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                     sizeof one) != 0)
        step = "SO_REUSEADDR";
    else if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        step = "bind 5353";
    else if (::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&join),
                          sizeof join) != 0)
        step = "IP_ADD_MEMBERSHIP";
    else if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&local),
                          sizeof local) != 0)
        step = "IP_MULTICAST_IF";
    else if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
                          sizeof ttl) != 0)
        step = "IP_MULTICAST_TTL";
    else if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop),
                          sizeof loop) != 0)
        step = "IP_MULTICAST_LOOP";
    else if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        step = "FIONBIO";
    if (step) {
        failure = WinsockFailure(step);
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

} // namespace

TSockets::TSockets() : FImpl(std::make_unique<TImpl>()) {
    StartNetworking();
    ULONG size = 16 * 1024;
    std::vector<std::uint8_t> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp)
            continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET)
                continue;
            TInterfaceResult r;
            r.name = a->FriendlyName ? win::Narrow(a->FriendlyName) : std::string(a->AdapterName);
            r.ipv4 =
                ntohl(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
            const SOCKET s = OpenFor(r.ipv4, r.failure);
            if (s != INVALID_SOCKET)
                FImpl->sockets.push_back(s);
            FInterfaces.push_back(r);
        }
    }
}

TSockets::~TSockets() {
    for (SOCKET s : FImpl->sockets)
        ::closesocket(s);
}

bool TSockets::AnyOpen() const {
    return !FImpl->sockets.empty();
}

void TSockets::Send(std::span<const std::uint8_t> packet) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    group.sin_addr.s_addr = htonl(kGroup);
    for (SOCKET s : FImpl->sockets)
        ::sendto(s, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()),
                 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
}

bool TSockets::Receive(std::vector<std::uint8_t>& packet, std::chrono::milliseconds timeout) {
    if (FImpl->sockets.empty()) {
        Sleep(static_cast<DWORD>(std::max<long long>(timeout.count(), 0)));
        return false;
    }
    std::vector<WSAPOLLFD> fds;
    for (SOCKET s : FImpl->sockets)
        fds.push_back({s, POLLRDNORM, 0});
    if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(timeout.count())) <= 0)
        return false;
    for (const WSAPOLLFD& fd : fds) {
        if (!(fd.revents & POLLRDNORM))
            continue;
        packet.resize(9000);
        const int n = ::recv(fd.fd, reinterpret_cast<char*>(packet.data()),
                             static_cast<int>(packet.size()), 0);
        if (n < 0)
            continue;
        packet.resize(static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

} // namespace adb::mdns
