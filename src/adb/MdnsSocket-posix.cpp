#include "adb/MdnsSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace adb::mdns {

struct TSockets::TImpl {
    std::vector<int> sockets;
};

namespace {

// One interface's socket, or the reason it could not be had.
int OpenFor(std::uint32_t ipv4, std::string& failure) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        failure = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    const unsigned char ttl = 255, loop = 1;
    in_addr local{};
    local.s_addr = htonl(ipv4);
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(kGroup);
    join.imr_interface = local;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const char* step = nullptr;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        step = "SO_REUSEADDR";
    else if (::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        step = "SO_REUSEPORT";
    else if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        step = "bind 5353";
    else if (::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
        step = "IP_ADD_MEMBERSHIP";
    else if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0)
        step = "IP_MULTICAST_IF";
    else if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        step = "IP_MULTICAST_TTL";
    else if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        step = "IP_MULTICAST_LOOP";
    if (step) {
        failure = std::string(step) + ": " + std::strerror(errno);
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace

TSockets::TSockets() : FImpl(std::make_unique<TImpl>()) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
            continue;
        TInterfaceResult result;
        result.name = it->ifa_name;
        result.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        const int s = OpenFor(result.ipv4, result.failure);
        if (s >= 0)
            FImpl->sockets.push_back(s);
        FInterfaces.push_back(result);
    }
    ::freeifaddrs(list);
}

TSockets::~TSockets() {
    for (int s : FImpl->sockets)
        ::close(s);
}

bool TSockets::AnyOpen() const {
    return !FImpl->sockets.empty();
}

void TSockets::Send(std::span<const std::uint8_t> packet) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    group.sin_addr.s_addr = htonl(kGroup);
    // A failing interface is left alone: the others may still reach the phone.
    for (int s : FImpl->sockets)
        ::sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                 sizeof group);
}

bool TSockets::Receive(std::vector<std::uint8_t>& packet, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    for (int s : FImpl->sockets)
        fds.push_back({s, POLLIN, 0});
    if (fds.empty()) {
        ::poll(nullptr, 0, static_cast<int>(timeout.count()));
        return false;
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0)
        return false;
    for (const pollfd& fd : fds) {
        if (!(fd.revents & POLLIN))
            continue;
        packet.resize(9000);
        const ssize_t n = ::recv(fd.fd, packet.data(), packet.size(), 0);
        if (n < 0)
            continue;
        packet.resize(static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

} // namespace adb::mdns
