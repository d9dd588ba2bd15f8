// The POSIX twin of the concurrent loopback scan (native builds and tests): every
// port is tried at once with a non-blocking connect, then each port that accepted is
// opened through ConnectLoopback, so the caller gets the same transports as always.
#include "adb/LoopbackScan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace adb {

std::vector<TOpenPort> ScanLoopback(std::span<const std::uint16_t> ports, TDuration timeout) {
    using TClock = std::chrono::steady_clock;
    const auto deadline = TClock::now() + timeout;
    std::vector<pollfd> fds;
    std::vector<std::uint16_t> fdPorts;
    for (std::uint16_t port : ports) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never any other address
        address.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            close(fd);
            continue;
        }
        fds.push_back({fd, POLLOUT, 0});
        fdPorts.push_back(port);
    }
    std::vector<bool> open(fds.size(), false), done(fds.size(), false);
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (!done[i]) {
                waiting.push_back(fds[i]);
                index.push_back(i);
            }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (waiting.empty() || left <= 0)
            break;
        if (poll(waiting.data(), waiting.size(), static_cast<int>(left)) <= 0)
            break;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (!waiting[k].revents)
                continue;
            const std::size_t i = index[k];
            done[i] = true;
            int error = 0;
            socklen_t size = sizeof error;
            open[i] = getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                      error == 0 && (waiting[k].revents & POLLOUT);
        }
    }
    std::vector<TOpenPort> found;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        close(fds[i].fd);
        if (!open[i])
            continue;
        try {
            found.push_back({fdPorts[i], ConnectLoopback(fdPorts[i], TDuration(1000))});
        } catch (const TAdbError&) {
            // Gone between the probe and the connect.
        }
    }
    return found;
}

} // namespace adb
