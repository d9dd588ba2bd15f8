// Loopback TCP over Winsock. Every wait goes through one event per socket plus a
// cancel event, so a time-out is exact and Close from another thread ends a
// blocked call at once.
#define FD_SETSIZE 256 // the emulator scan selects over a few dozen sockets at a time
#include <winsock2.h>
#include <ws2tcpip.h>

#include "adb/LoopbackScan.h"
#include "adb/Transport.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace adb {

namespace {

using TClock = std::chrono::steady_clock;

std::string Where(std::uint32_t ipv4, std::uint16_t port) {
    return std::to_string(ipv4 >> 24) + '.' + std::to_string(ipv4 >> 16 & 0xFF) + '.' +
           std::to_string(ipv4 >> 8 & 0xFF) + '.' + std::to_string(ipv4 & 0xFF) + ':' +
           std::to_string(port);
}

DWORD MillisecondsLeft(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF));
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never any other address
    address.sin_port = htons(port);
    return address;
}

class TSocketTransport final : public ITransport {
  public:
    TSocketTransport(SOCKET socket, std::uint32_t ipv4, std::uint16_t port)
        : FSocket(socket), FWhere(Where(ipv4, port)), FEvent(WSACreateEvent()),
          FCancel(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (FEvent == WSA_INVALID_EVENT || !FCancel ||
            WSAEventSelect(FSocket, FEvent, FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT) != 0) {
            Release();
            throw TAdbError("cannot set up the connection to " + FWhere);
        }
        BOOL noDelay = TRUE; // packets are small and answered one by one
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay);
        // Room for two of the largest packets: a send completes once the system holds
        // it, and the next piece of the file is read while the device takes this one.
        int sendBuffer = kSocketSendBuffer;
        setsockopt(FSocket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
                   sizeof sendBuffer);
    }
    TSocketTransport(const TSocketTransport&) = delete;
    TSocketTransport& operator=(const TSocketTransport&) = delete;
    ~TSocketTransport() override { Release(); }

    // Waits for the connect started on the socket; throws when it fails or times out.
    void FinishConnect(TDuration timeout) {
        const auto deadline = TClock::now() + timeout;
        for (;;) {
            WSANETWORKEVENTS events{};
            if (WSAEnumNetworkEvents(FSocket, FEvent, &events) != 0)
                throw TAdbError("the connection to " + FWhere + " failed");
            if (events.lNetworkEvents & FD_CONNECT) {
                if (events.iErrorCode[FD_CONNECT_BIT] != 0)
                    throw TAdbError("nothing answers on " + FWhere);
                return;
            }
            // FD_WRITE alone also means the connection stands.
            if (events.lNetworkEvents & FD_WRITE)
                return;
            Wait(deadline, "connecting to");
        }
    }

    void Write(std::span<const std::uint8_t> data, TDuration timeout) override {
        WritePacket(data, {}, timeout);
    }

    // Header and payload leave in one send, so Nagle's algorithm or a delayed ACK
    // never holds the payload back.
    void WritePacket(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload,
                     TDuration timeout) override {
        const auto deadline = TClock::now() + timeout;
        std::span<const std::uint8_t> parts[2] = {header, payload};
        while (!parts[0].empty() || !parts[1].empty()) {
            CheckOpen();
            WSABUF buffers[2];
            DWORD count = 0;
            for (const auto& part : parts) {
                if (part.empty())
                    continue;
                // One WSABUF holds at most 4 GiB; a packet is far smaller, a chunk too.
                buffers[count].buf =
                    reinterpret_cast<char*>(const_cast<std::uint8_t*>(part.data()));
                buffers[count].len =
                    static_cast<ULONG>(std::min<std::size_t>(part.size(), 0x40000000));
                ++count;
            }
            DWORD sent = 0;
            if (WSASend(FSocket, buffers, count, &sent, 0, nullptr, nullptr) != 0) {
                const int error = WSAGetLastError();
                if (error != WSAEWOULDBLOCK)
                    ThrowSocketError(error, "sending to");
                Wait(deadline, "sending to");
                continue;
            }
            for (auto& part : parts) {
                const std::size_t n = std::min<std::size_t>(part.size(), sent);
                part = part.subspan(n);
                sent -= static_cast<DWORD>(n);
            }
        }
    }

    std::size_t ReadSome(std::span<std::uint8_t> data, TDuration timeout) override {
        if (data.empty())
            return 0;
        const auto deadline = TClock::now() + timeout;
        for (;;) {
            CheckOpen();
            const int want = static_cast<int>(std::min<std::size_t>(data.size(), 0x40000000));
            const int got = recv(FSocket, reinterpret_cast<char*>(data.data()), want, 0);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                ThrowSocketError(error, "reading from");
            Wait(deadline, "waiting for");
        }
    }

    void Close() override {
        if (!FClosed.exchange(true)) {
            SetEvent(FCancel);
            shutdown(FSocket, SD_BOTH);
        }
    }

    std::string Describe() const override { return FWhere; }

  private:
    void CheckOpen() const {
        if (FClosed)
            throw TClosedError("the connection to " + FWhere + " is closed");
    }

    [[noreturn]] void ThrowSocketError(int error, const char* doing) const {
        if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
            error == WSAENOTCONN)
            throw TClosedError(FWhere + " closed the connection");
        throw TAdbError(std::string("network error ") + std::to_string(error) + " " + doing + " " +
                        FWhere);
    }

    // Waits for the socket's next network event, a Close, or the deadline.
    void Wait(TClock::time_point deadline, const char* doing) {
        const WSAEVENT events[2] = {FEvent, FCancel};
        const DWORD result =
            WSAWaitForMultipleEvents(2, events, FALSE, MillisecondsLeft(deadline), FALSE);
        if (result == WSA_WAIT_EVENT_0) {
            // Clears the event; the operation is tried again and says what happened.
            WSANETWORKEVENTS seen{};
            WSAEnumNetworkEvents(FSocket, FEvent, &seen);
            return;
        }
        if (result == WSA_WAIT_EVENT_0 + 1)
            throw TClosedError("the connection to " + FWhere + " is closed");
        if (result == WSA_WAIT_TIMEOUT)
            throw TTimeoutError(std::string("no answer in time ") + doing + " " + FWhere);
        throw TAdbError(std::string("cannot wait ") + doing + " " + FWhere);
    }

    void Release() {
        if (FSocket != INVALID_SOCKET)
            closesocket(FSocket);
        FSocket = INVALID_SOCKET;
        if (FEvent != WSA_INVALID_EVENT)
            WSACloseEvent(FEvent);
        FEvent = WSA_INVALID_EVENT;
        if (FCancel)
            CloseHandle(FCancel);
        FCancel = nullptr;
    }

    SOCKET FSocket;
    std::string FWhere;
    WSAEVENT FEvent;
    HANDLE FCancel;
    std::atomic<bool> FClosed{false};
};

SOCKET NewSocket() {
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

} // namespace

TTransportPtr ConnectIpv4(std::uint32_t ipv4, std::uint16_t port, TDuration timeout) {
    StartNetworking();
    const SOCKET socket = NewSocket();
    if (socket == INVALID_SOCKET)
        throw TAdbError("cannot make a network socket (error " + std::to_string(WSAGetLastError()) +
                        ")");
    // The transport owns the socket from here; WSAEventSelect made it non-blocking.
    auto transport = std::make_unique<TSocketTransport>(socket, ipv4, port);
    sockaddr_in address = LoopbackAddress(port);
    address.sin_addr.s_addr = htonl(ipv4);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            throw TAdbError("nothing answers on " + Where(ipv4, port));
        transport->FinishConnect(timeout);
    }
    return transport;
}

TTransportPtr ConnectLoopback(std::uint16_t port, TDuration timeout) {
    return ConnectIpv4(INADDR_LOOPBACK, port, timeout);
}

std::vector<TOpenPort> ScanLoopback(std::span<const std::uint16_t> ports, TDuration timeout) {
    StartNetworking();
    const auto deadline = TClock::now() + timeout;
    struct TPending {
        std::uint16_t port;
        SOCKET socket;
        bool open;
    };
    std::vector<TPending> pending;
    for (std::uint16_t port : ports) {
        if (pending.size() >= FD_SETSIZE)
            break;
        const SOCKET socket = NewSocket();
        if (socket == INVALID_SOCKET)
            break;
        u_long nonBlocking = 1;
        const sockaddr_in address = LoopbackAddress(port);
        if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0 ||
            (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
             WSAGetLastError() != WSAEWOULDBLOCK)) {
            closesocket(socket);
            continue;
        }
        pending.push_back({port, socket, false});
    }

    // Windows reports a refused loopback connect only after its SYN retries (about a
    // second); the deadline cuts that short, as a listening port accepts at once.
    for (;;) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        int waiting = 0;
        for (const auto& p : pending) {
            if (p.socket == INVALID_SOCKET || p.open)
                continue;
            FD_SET(p.socket, &writable);
            FD_SET(p.socket, &failed);
            ++waiting;
        }
        if (waiting == 0)
            break;
        const DWORD left = MillisecondsLeft(deadline);
        timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
        const int ready = select(0, nullptr, &writable, &failed, &wait);
        if (ready <= 0)
            break; // time is up (or select failed): what has not answered is not there
        for (auto& p : pending) {
            if (p.socket == INVALID_SOCKET || p.open)
                continue;
            if (FD_ISSET(p.socket, &failed)) {
                closesocket(p.socket);
                p.socket = INVALID_SOCKET;
            } else if (FD_ISSET(p.socket, &writable)) {
                p.open = true;
            }
        }
        if (MillisecondsLeft(deadline) == 0)
            break;
    }

    std::vector<TOpenPort> found;
    for (auto& p : pending) {
        if (p.socket == INVALID_SOCKET)
            continue;
        if (!p.open) {
            closesocket(p.socket);
            continue;
        }
        try {
            found.push_back(
                {p.port, std::make_unique<TSocketTransport>(p.socket, INADDR_LOOPBACK, p.port)});
        } catch (const TAdbError&) {
            // The transport closed the socket; that port is simply not offered.
        }
    }
    return found;
}

void StartNetworking() {
    // Winsock stays started for the life of the process; there is nothing to gain
    // from WSACleanup at exit.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw TAdbError("Windows networking (Winsock) cannot be started");
}

} // namespace adb
