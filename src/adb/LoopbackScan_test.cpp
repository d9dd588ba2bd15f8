// The concurrent scan natively: listening loopback ports are found among closed
// ones, in the order asked, each with a usable connection.
#include "adb/LoopbackScan.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace adb;

namespace {

// A listening socket on an ephemeral loopback port; the kernel accepts connections
// into its backlog, which is all a scan needs.
struct TListener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    TListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 8);
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~TListener() { close(fd); }
};

std::uint16_t ClosedPort() {
    TListener gone;
    return gone.port; // closed when `gone` ends
}

} // namespace

TEST(LoopbackScan, FindsListeningPortsOnly) {
    TListener first, second;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 30; ++i)
        ports.push_back(ClosedPort());
    ports.insert(ports.begin() + 3, second.port);
    ports.insert(ports.begin() + 20, first.port);
    const auto found = ScanLoopback(ports, TDuration(500));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].port, second.port);
    EXPECT_EQ(found[1].port, first.port);
    const std::uint8_t hello[] = {'h', 'i'};
    for (const auto& open : found)
        open.transport->Write(hello, TDuration(1000));
    EXPECT_TRUE(ScanLoopback(std::vector<std::uint16_t>{ClosedPort()}, TDuration(300)).empty());
}
