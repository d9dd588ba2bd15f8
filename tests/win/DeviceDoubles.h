#pragma once
// Child processes for the Windows tests of the built-in host: device_double.exe on a
// loopback port, and Debian's real adb server (the native /usr/bin/adb, which Wine
// starts as a Unix program) on a private port. Each is ended with its owner.
#include "Doubles.h"
#include "base/win/Win.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace doubles {

using detail::ReadFileBytes;

// A fresh folder under the temporary folder, named after `prefix` and this process.
inline std::string TempFolder(const std::string& prefix) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    static int counter = 0;
    const std::string folder = win::Narrow(temp) + prefix + "-" +
                               std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(++counter);
    CreateDirectoryW(win::Wide(folder).c_str(), nullptr);
    return folder;
}

// Removes a folder and everything in it.
inline void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(win::Wide(folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = win::Narrow(found.cFileName);
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(win::Wide(path).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(win::Wide(folder).c_str());
}

// A socket bound to a loopback port the system picks; listening, it accepts (its
// backlog does) and never says anything, as another program's server would. The
// port is `port`.
class TLoopbackSocket {
  public:
    explicit TLoopbackSocket(bool listening) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        FSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (listening)
            listen(FSocket, 4);
        int size = sizeof address;
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~TLoopbackSocket() { closesocket(FSocket); }
    TLoopbackSocket(const TLoopbackSocket&) = delete;
    TLoopbackSocket& operator=(const TLoopbackSocket&) = delete;
    std::uint16_t port = 0;

  private:
    SOCKET FSocket = INVALID_SOCKET;
};

// A loopback port where nothing listens now (asked of the system, then let go).
inline std::uint16_t FreePort() {
    return TLoopbackSocket(false).port;
}

// A child process, ended (and waited for) with the test.
class TChild {
  public:
    explicit TChild(std::wstring command) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &si, &FProcess))
            FProcess = {};
        else
            CloseHandle(FProcess.hThread);
    }
    ~TChild() {
        if (!FProcess.hProcess)
            return;
        TerminateProcess(FProcess.hProcess, 0);
        WaitForSingleObject(FProcess.hProcess, 10000);
        CloseHandle(FProcess.hProcess);
    }
    bool Started() const { return FProcess.hProcess != nullptr; }
    // Waits (bounded) for the end; the exit code, or -1 while it still runs.
    int Wait(DWORD ms) {
        if (WaitForSingleObject(FProcess.hProcess, ms) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(FProcess.hProcess, &code);
        return static_cast<int>(code);
    }

  private:
    PROCESS_INFORMATION FProcess{};
};

// device_double.exe on a loopback port: `port` when given (0 if that port is taken),
// else one the system picks.
class TDouble {
  public:
    TDouble(const std::string& folder, const std::string& options, std::uint16_t port = 0) {
        static int counter = 0;
        const std::string tag =
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        FLog = folder + "\\double" + tag + ".log";
        FPortFile = folder + "\\port" + tag;
        const std::string& portFile = FPortFile;
        std::string exe = "Z:" + std::string(POMELUX_DOUBLES_DIR) + "/device_double.exe";
        for (char& c : exe)
            if (c == '/')
                c = '\\';
        FChild = std::make_unique<TChild>(L"\"" + win::Wide(exe) + L"\" --port " +
                                          std::to_wstring(port) + L" --port-file \"" +
                                          win::Wide(portFile) + L"\" --log \"" + win::Wide(FLog) +
                                          L"\" --lifetime 120 " + win::Wide(options));
        for (int i = 0; i < 250 && FPort == 0 && FChild->Started(); ++i) {
            FPort = static_cast<std::uint16_t>(std::atoi(ReadFileBytes(portFile).c_str()));
            if (FPort == 0 && FChild->Wait(20) >= 0)
                break; // it could not listen there
        }
    }
    // Ended first, then its files go.
    ~TDouble() {
        FChild.reset();
        DeleteFileW(win::Wide(FLog).c_str());
        DeleteFileW(win::Wide(FPortFile).c_str());
    }
    TDouble(const TDouble&) = delete;
    TDouble& operator=(const TDouble&) = delete;
    std::uint16_t Port() const { return FPort; }
    std::string Log() const { return ReadFileBytes(FLog); }
    // Waits (bounded) until the log holds text.
    std::string WaitForLog(const std::string& text) const {
        std::string log;
        for (int i = 0; i < 250; ++i) {
            log = Log();
            if (log.find(text) != std::string::npos)
                break;
            Sleep(20);
        }
        return log;
    }

  private:
    std::unique_ptr<TChild> FChild;
    std::string FLog, FPortFile;
    std::uint16_t FPort = 0;
};

inline std::string PackageBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + (i >> 12));
    return bytes;
}

// FNV-1a 64 as the double logs it.
inline std::string Fnv1aHex(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char b : bytes) {
        h ^= static_cast<std::uint8_t>(b);
        h *= 0x100000001b3ull;
    }
    char text[20];
    wsprintfA(text, "%08lx%08lx", static_cast<unsigned long>(h >> 32),
              static_cast<unsigned long>(h & 0xffffffffu));
    return text;
}

// One request to an adb server on 127.0.0.1:port ("host:connect:…", "host:kill"):
// OKAY/FAIL and, when there is one, the text after it; "" when nothing answers.
inline std::string ServerRequest(std::uint16_t port, const std::string& service) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    DWORD ms = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char length[8];
        wsprintfA(length, "%04x", static_cast<unsigned>(service.size()));
        const std::string request = length + service;
        send(s, request.data(), static_cast<int>(request.size()), 0);
        char buffer[4096];
        int got;
        while ((got = recv(s, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(got));
    }
    closesocket(s);
    return reply;
}

// Debian's adb server on a private loopback port, with its own HOME, no mDNS, bounded
// by `timeout`, and ended by its own kill when the owner goes. Wine starts a Unix
// program without giving a process handle, so the server is watched through its port.
class TAdbServer {
  public:
    TAdbServer() {
        if (!Installed())
            return;
        FPort = FreePort();
        FHome = "/tmp/pomelux-adb-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(FPort);
        CreateDirectoryW(win::Wide("Z:" + FHome).c_str(), nullptr);
        FServer = std::make_unique<TChild>(L"Z:\\usr\\bin\\env HOME=" + win::Wide(FHome) +
                                           L" ADB_MDNS=0 ANDROID_ADB_SERVER_PORT=" +
                                           std::to_wstring(FPort) + L" timeout 300 adb -P " +
                                           std::to_wstring(FPort) + L" nodaemon server");
    }
    ~TAdbServer() {
        if (!FServer)
            return;
        ServerRequest(FPort, "host:kill"); // what `adb kill-server` sends
        for (int i = 0; i < 50 && !ServerRequest(FPort, "host:version").empty(); ++i)
            Sleep(100);
        RemoveTree("Z:" + FHome);
    }
    static bool Installed() {
        return GetFileAttributesW(L"Z:\\usr\\bin\\adb") != INVALID_FILE_ATTRIBUTES;
    }
    std::uint16_t Port() const { return FPort; }
    bool Answers() const { return FServer && !ServerRequest(FPort, "host:version").empty(); }
    // Has the server connect to a device on a loopback port, as `adb connect` does;
    // true once it said OKAY (it may take a moment to start listening).
    bool Connect(std::uint16_t devicePort) const {
        for (int i = 0; i < 100 && FServer; ++i) {
            if (ServerRequest(FPort, "host:connect:127.0.0.1:" + std::to_string(devicePort))
                    .rfind("OKAY", 0) == 0)
                return true;
            Sleep(100);
        }
        return false;
    }

  private:
    std::uint16_t FPort = 0;
    std::string FHome;
    std::unique_ptr<TChild> FServer;
};

} // namespace doubles
