// TCP on loopback for the native build (tests, benchmarks, the small CLI).
#include "adb/Transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace adb {

namespace {

int WaitFor(int fd, short events, TDuration timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

class TTcpTransport : public ITransport {
  public:
    TTcpTransport(int fd, std::uint16_t port) : FFd(fd), FPort(port) {}
    ~TTcpTransport() override { Close(); }

    void Write(std::span<const std::uint8_t> data, TDuration timeout) override {
        iovec v{const_cast<std::uint8_t*>(data.data()), data.size()};
        WriteVec(&v, 1, timeout);
    }

    void WritePacket(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload,
                     TDuration timeout) override {
        iovec v[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
        WriteVec(v, payload.empty() ? 1 : 2, timeout);
    }

    std::size_t ReadSome(std::span<std::uint8_t> data, TDuration timeout) override {
        if (FFd < 0)
            throw TClosedError("the connection is closed");
        int r = WaitFor(FFd, POLLIN, timeout);
        if (r == 0)
            throw TTimeoutError("no answer from " + Describe());
        if (r < 0)
            throw TAdbError(std::string("poll: ") + std::strerror(errno));
        for (;;) {
            ssize_t n = ::recv(FFd, data.data(), data.size(), 0);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET)
                throw TClosedError("the connection to " + Describe() + " was reset");
            throw TAdbError(std::string("recv: ") + std::strerror(errno));
        }
    }

    void Close() override {
        if (FFd >= 0) {
            ::shutdown(FFd, SHUT_RDWR);
            ::close(FFd);
            FFd = -1;
        }
    }

    std::string Describe() const override { return "127.0.0.1:" + std::to_string(FPort); }

  private:
    void WriteVec(iovec* v, int count, TDuration timeout) {
        while (count > 0) {
            if (FFd < 0)
                throw TClosedError("the connection is closed");
            int r = WaitFor(FFd, POLLOUT, timeout);
            if (r == 0)
                throw TTimeoutError("the device does not take data (" + Describe() + ")");
            if (r < 0)
                throw TAdbError(std::string("poll: ") + std::strerror(errno));
            msghdr m{};
            m.msg_iov = v;
            m.msg_iovlen = static_cast<std::size_t>(count);
            ssize_t n = ::sendmsg(FFd, &m, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                if (errno == EPIPE || errno == ECONNRESET)
                    throw TClosedError("the device closed the connection (" + Describe() + ")");
                throw TAdbError(std::string("send: ") + std::strerror(errno));
            }
            std::size_t left = static_cast<std::size_t>(n);
            while (count > 0 && left >= v->iov_len) {
                left -= v->iov_len;
                ++v;
                --count;
            }
            if (count > 0) {
                v->iov_base = static_cast<std::uint8_t*>(v->iov_base) + left;
                v->iov_len -= left;
            }
        }
    }

    int FFd;
    std::uint16_t FPort;
};

std::string Where(std::uint32_t ipv4, std::uint16_t port) {
    return std::to_string(ipv4 >> 24) + '.' + std::to_string(ipv4 >> 16 & 0xFF) + '.' +
           std::to_string(ipv4 >> 8 & 0xFF) + '.' + std::to_string(ipv4 & 0xFF) + ':' +
           std::to_string(port);
}

} // namespace

TTransportPtr ConnectIpv4(std::uint32_t ipv4, std::uint16_t port, TDuration timeout) {
    const std::string where = Where(ipv4, port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw TAdbError(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Room for two of the largest packets: a write returns once it is in the
    // system's hands, and the next piece of the file is read while the device
    // still takes this one.
    int sendBuffer = kSocketSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(ipv4);
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r < 0 && errno == EINPROGRESS) {
        r = WaitFor(fd, POLLOUT, timeout);
        if (r == 0) {
            ::close(fd);
            throw TTimeoutError("no connection to " + where);
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        r = err ? -1 : 0;
        errno = err;
    }
    if (r < 0) {
        int err = errno;
        ::close(fd);
        throw TAdbError("nothing answers on " + where + " (" + std::strerror(err) + ")");
    }
    return std::make_unique<TTcpTransport>(fd, port);
}

TTransportPtr ConnectLoopback(std::uint16_t port, TDuration timeout) {
    return ConnectIpv4(INADDR_LOOPBACK, port, timeout);
}

void StartNetworking() {} // POSIX sockets need no start

} // namespace adb
