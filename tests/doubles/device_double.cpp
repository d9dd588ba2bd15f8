// A stand-in for an Android device's adbd on a loopback TCP port, for testing ADB hosts
// without a phone: Debian's real adb server, and the program's own built-in host.
//
// The protocol itself (DeviceSession.cpp) is shared with the WinUSB stand-in, so the
// same scenarios run over TCP and over USB; this file is the loopback socket around it.
//
// device_double --port N [--port-file F] [--log F] [--features a,b] [--version 0x01000001]
//   [--max-payload N] [--model M] [--answer TEXT] [--getprop name=value]...
//   [--auth none|key] [--keys adbkey.pub] [--new-key accept|silent]
//   [--fault none|close:N|garbage|silent:N|early:N] [--lifetime SECONDS] [--connections N]
//   [--verify-ms N] [--prompt-ms N]
//   [--installed PACKAGE:VERSIONCODE:VERSIONNAME:SIGNER[,SIGNER...][:PAST,...]]...
// Port 0 picks a free port; the chosen one is written to --port-file. The double ends
// by itself after --lifetime seconds (default 600) or after --connections connections.
// --verify-ms holds an install's answer back as a phone does while it checks the package;
// --prompt-ms is the time the phone's user takes to allow a new key; --installed puts a
// package on the "phone" for `dumpsys package`.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using TSocket = SOCKET;
constexpr TSocket kNoSocket = INVALID_SOCKET;
#define CloseSocket closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using TSocket = int;
constexpr TSocket kNoSocket = -1;
#define CloseSocket close
#endif

#include "DeviceSession.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace device_double {
namespace {

using TClock = std::chrono::steady_clock;

TOptions gOptions;
TClock::time_point gDeadline;
std::unique_ptr<TLog> gLog;

void Log(const std::string& line) {
    gLog->Line(line);
}

// ---- socket I/O -------------------------------------------------------------------

bool WaitReadable(TSocket s) {
    for (;;) {
        if (TClock::now() > gDeadline)
            return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{0, 200000};
        int r = select(static_cast<int>(s + 1), &set, nullptr, nullptr, &tv);
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
}

// Blocking reads with a receive time-out (set on the socket at accept) rather than a
// select() before each read: under Wine every select() is a round trip to wineserver.
bool TimedOut() {
#ifdef _WIN32
    return WSAGetLastError() == WSAETIMEDOUT;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

void SetReceiveTimeout(TSocket s) {
#ifdef _WIN32
    DWORD ms = 500;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{0, 500000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

void RecvAll(TSocket s, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        int n = recv(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
        if (n < 0 && TimedOut()) {
            if (TClock::now() > gDeadline)
                throw TDropped{};
            continue;
        }
        if (n <= 0)
            throw TDropped{};
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void SendAll(TSocket s, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        int n = send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        if (n <= 0)
            throw TDropped{};
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The socket as the session's link.
class TSocketLink final : public ILink {
  public:
    explicit TSocketLink(TSocket s) : FSocket(s) {}
    void RecvAll(std::uint8_t* data, std::size_t size) override {
        device_double::RecvAll(FSocket, data, size);
    }
    void SendAll(const std::uint8_t* data, std::size_t size) override {
        device_double::SendAll(FSocket, data, size);
    }

  private:
    TSocket FSocket;
};

bool ParseArgs(int argc, char** argv) {
    std::vector<std::string> rest;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), gOptions, rest, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (!rest.empty()) {
        std::fprintf(stderr, "unknown option %s\n", rest.front().c_str());
        return false;
    }
    return true;
}

} // namespace
} // namespace device_double

using namespace device_double;

int main(int argc, char** argv) {
    if (!ParseArgs(argc, argv))
        return 2;
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    gDeadline = TClock::now() + std::chrono::seconds(gOptions.lifetime);
    gLog = std::make_unique<TLog>(gOptions.logFile);

    TSocket listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(gOptions.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", gOptions.port);
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    if (!gOptions.portFile.empty()) {
        // Written under another name and renamed, so a reader never sees half a number.
        std::string tmp = gOptions.portFile + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            std::fprintf(f, "%d\n", port);
            std::fclose(f);
            std::remove(gOptions.portFile.c_str());
            std::rename(tmp.c_str(), gOptions.portFile.c_str());
        }
    }
    Log("listening " + std::to_string(port));

    int served = 0;
    while (gOptions.connections == 0 || served < gOptions.connections) {
        if (!WaitReadable(listener))
            break;
        TSocket s = accept(listener, nullptr, nullptr);
        if (s == kNoSocket)
            continue;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        SetReceiveTimeout(s);
        ++served;
        Log("accepted");
        TSocketLink link(s);
        RunSession(link, gOptions, *gLog);
        CloseSocket(s);
    }
    CloseSocket(listener);
    Log("exit");
    return 0;
}
