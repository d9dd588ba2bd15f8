#pragma once
// device_double.exe for the Windows tests: started on a loopback port, ended (and
// waited for) with the test; its log read back.
#include "Doubles.h"
#include "base/win/Win.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace wintest {

// A loopback port where nothing listens now (asked of the system, then let go).
inline std::uint16_t FreePort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(s);
    return ntohs(address.sin_port);
}

// device_double.exe on a port the system picks, logging to `folder`.
class TDeviceDouble {
  public:
    TDeviceDouble(const std::string& folder, const std::string& options) {
        static int counter = 0;
        const std::string tag =
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        FLog = folder + "\\double" + tag + ".log";
        FPortFile = folder + "\\port" + tag;
        std::string exe = "Z:" + std::string(POMELUX_DOUBLES_DIR) + "/device_double.exe";
        for (char& c : exe)
            if (c == '/')
                c = '\\';
        std::wstring command = L"\"" + win::Wide(exe) + L"\" --port 0 --port-file \"" +
                               win::Wide(FPortFile) + L"\" --log \"" + win::Wide(FLog) +
                               L"\" --lifetime 120 " + win::Wide(options);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &si, &FProcess))
            FProcess = {};
        else
            CloseHandle(FProcess.hThread);
        for (int i = 0; i < 250 && FPort == 0 && FProcess.hProcess; ++i) {
            FPort = static_cast<std::uint16_t>(
                std::atoi(doubles::detail::ReadFileBytes(FPortFile).c_str()));
            if (FPort == 0)
                Sleep(20);
        }
    }
    ~TDeviceDouble() {
        if (FProcess.hProcess) {
            TerminateProcess(FProcess.hProcess, 0);
            WaitForSingleObject(FProcess.hProcess, 10000);
            CloseHandle(FProcess.hProcess);
        }
        DeleteFileW(win::Wide(FLog).c_str());
        DeleteFileW(win::Wide(FPortFile).c_str());
    }
    TDeviceDouble(const TDeviceDouble&) = delete;
    TDeviceDouble& operator=(const TDeviceDouble&) = delete;
    std::uint16_t Port() const { return FPort; }
    std::string Log() const { return doubles::detail::ReadFileBytes(FLog); }

  private:
    PROCESS_INFORMATION FProcess{};
    std::string FLog, FPortFile;
    std::uint16_t FPort = 0;
};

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

} // namespace wintest
