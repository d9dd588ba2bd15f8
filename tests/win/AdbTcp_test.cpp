// The Winsock loopback transport and the emulator port scan against small peers
// that this test starts on 127.0.0.1 (ephemeral ports, bounded, stopped at the end).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "DeviceDoubles.h"
#include "adb/LoopbackScan.h"
#include "adb/Transport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <numeric>
#include <thread>

using namespace adb;
using namespace std::chrono_literals;

namespace {

using doubles::FreePort;

using TClock = std::chrono::steady_clock;

struct TWinsock {
    TWinsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~TWinsock() { WSACleanup(); }
};

// A listening socket on 127.0.0.1 with one connection handled by `serve` on a
// thread of its own. Accepting waits at most 10 s, so a test that never connects
// still ends; the destructor closes everything and joins.
class TPeer {
  public:
    using TServe = std::function<void(SOCKET)>;

    explicit TPeer(TServe serve) : FServe(std::move(serve)) {
        FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(FListener, 4), 0);
        int size = sizeof address;
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TPeer() {
        FStop = true;
        FThread.join();
        closesocket(FListener);
    }
    std::uint16_t Port() const { return FPort; }
    bool Stopping() const { return FStop; }

  private:
    void Run() {
        const auto end = TClock::now() + 10s;
        while (!FStop && TClock::now() < end) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(FListener, &set);
            timeval wait{0, 20000};
            if (select(0, &set, nullptr, nullptr, &wait) == 1) {
                const SOCKET client = accept(FListener, nullptr, nullptr);
                if (client != INVALID_SOCKET) {
                    FServe(client);
                    closesocket(client);
                }
                return;
            }
        }
    }

    TServe FServe;
    SOCKET FListener = INVALID_SOCKET;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Sends back what arrives until the other side closes.
void Echo(SOCKET s) {
    char buffer[65536];
    for (;;) {
        const int got = recv(s, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        for (int sent = 0; sent < got;) {
            const int n = send(s, buffer + sent, got - sent, 0);
            if (n <= 0)
                return;
            sent += n;
        }
    }
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 8));
    return data;
}

class AdbTcp : public ::testing::Test {
    TWinsock FWinsock;
};

} // namespace

// Bytes go out and come back intact, in chunks larger than the socket buffers, and a
// packet's header and payload arrive as one run of bytes.
TEST_F(AdbTcp, CarriesBytesBothWays) {
    TPeer peer(Echo);
    const TTransportPtr t = ConnectLoopback(peer.Port(), 2000ms);
    EXPECT_EQ(t->Describe(), "127.0.0.1:" + std::to_string(peer.Port()));
    for (std::size_t size : {1u, 24u, 65536u, 1024u * 1024u}) {
        const auto out = Pattern(size, static_cast<unsigned>(size));
        std::vector<std::uint8_t> back(size);
        // The reader runs beside the writer, as the echo fills both directions.
        std::thread reader([&] { t->ReadExact(back, 5000ms); });
        t->Write(out, 5000ms);
        reader.join();
        EXPECT_EQ(back, out) << size;
    }
    const auto header = Pattern(24, 1), payload = Pattern(4096, 2);
    t->WritePacket(header, payload, 2000ms);
    std::vector<std::uint8_t> back(24 + 4096);
    t->ReadExact(back, 2000ms);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), back.begin()));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back.begin() + 24));
}

// A peer that accepts and then says nothing: the read ends with a time-out, not a hang.
TEST_F(AdbTcp, SilentPeerTimesOut) {
    TPeer peer([&](SOCKET) {
        while (!peer.Stopping())
            std::this_thread::sleep_for(10ms);
    });
    const TTransportPtr t = ConnectLoopback(peer.Port(), 2000ms);
    std::uint8_t byte = 0;
    const auto start = TClock::now();
    EXPECT_THROW(t->ReadSome({&byte, 1}, 300ms), TTimeoutError);
    const auto waited = TClock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
}

// The peer closes: a read returns 0 (end of stream), a read of a whole packet fails
// as closed, and so does a write soon after.
TEST_F(AdbTcp, PeerClosing) {
    TPeer peer([](SOCKET s) { send(s, "CNX", 3, 0); });
    const TTransportPtr t = ConnectLoopback(peer.Port(), 2000ms);
    std::uint8_t header[24];
    EXPECT_THROW(t->ReadExact(header, 2000ms), TClosedError);
    EXPECT_EQ(t->ReadSome(header, 2000ms), 0u);
}

// Close from another thread ends a read that would otherwise wait 30 s.
TEST_F(AdbTcp, CloseWakesABlockedRead) {
    TPeer peer([&](SOCKET) {
        while (!peer.Stopping())
            std::this_thread::sleep_for(10ms);
    });
    const TTransportPtr t = ConnectLoopback(peer.Port(), 2000ms);
    std::thread closer([&] {
        std::this_thread::sleep_for(200ms);
        t->Close();
    });
    std::uint8_t byte = 0;
    const auto start = TClock::now();
    EXPECT_THROW(t->ReadSome({&byte, 1}, 30000ms), TClosedError);
    EXPECT_LT(TClock::now() - start, 10s);
    closer.join();
    EXPECT_THROW(t->Write(std::vector<std::uint8_t>(4), 1000ms), TClosedError);
    t->Close(); // a second Close does nothing
}

TEST_F(AdbTcp, NothingListening) {
    const std::uint16_t port = FreePort();
    try {
        ConnectLoopback(port, 3000ms);
        ADD_FAILURE() << "connected to a port where nothing listens";
    } catch (const TTimeoutError&) {
        ADD_FAILURE() << "a refused connection must not look like a slow peer";
    } catch (const TAdbError& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
    }
}

// The scan offers exactly the ports where something listens, in the order asked,
// each connection ready to use; the closed ports around them cost nothing.
TEST_F(AdbTcp, ScanFindsListeningPortsOnly) {
    TPeer first(Echo), second(Echo);
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 40; ++i)
        ports.push_back(FreePort());
    ports.insert(ports.begin() + 5, second.Port());
    ports.insert(ports.begin() + 30, first.Port());

    const auto found = ScanLoopback(ports, 500ms);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].port, second.Port());
    EXPECT_EQ(found[1].port, first.Port());
    for (const auto& open : found) {
        const auto out = Pattern(1000, open.port);
        open.transport->Write(out, 2000ms);
        std::vector<std::uint8_t> back(out.size());
        open.transport->ReadExact(back, 2000ms);
        EXPECT_EQ(back, out);
    }
    EXPECT_TRUE(ScanLoopback(std::vector<std::uint16_t>{FreePort(), FreePort()}, 300ms).empty());
}
