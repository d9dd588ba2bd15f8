// The Windows pieces of the built-in host together: the Winsock transport and the CNG
// key under the portable connection, against the device double (device_double.exe,
// run here under Wine on 127.0.0.1). The double checks our signature against the
// adbkey.pub our code wrote, and parses the public key line we offer.
#include "Doubles.h"
#include "adb/AdbKeyStore.h"
#include "adb/Connection.h"
#include "adb/Services.h"
#include "adb/Transport.h"
#include "base/win/Win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

using namespace adb;
using namespace std::chrono_literals;
using doubles::detail::ReadFileBytes;

namespace {

std::string TempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    const std::string folder = win::Narrow(temp) + "adbhost-" +
                               std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount64());
    CreateDirectoryW(win::Wide(folder).c_str(), nullptr);
    return folder;
}

// device_double.exe on a free loopback port, ended (and waited for) with the test.
class TWinDeviceDouble {
  public:
    TWinDeviceDouble(const std::string& folder, const std::string& options) {
        FLog = folder + "\\double.log";
        const std::string portFile = folder + "\\port";
        std::string exe =
            "Z:" + std::string(POMELUX_DOUBLES_DIR) + "/device_double.exe"; // as Wine sees it
        for (char& c : exe)
            if (c == '/')
                c = '\\';
        std::wstring command = L"\"" + win::Wide(exe) + L"\" --port 0 --port-file \"" +
                               win::Wide(portFile) + L"\" --log \"" + win::Wide(FLog) +
                               L"\" --lifetime 120 " + win::Wide(options);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &si, &FProcess))
            throw std::runtime_error("cannot start device_double.exe");
        CloseHandle(FProcess.hThread);
        for (int i = 0; i < 250 && FPort == 0; ++i) {
            FPort = static_cast<std::uint16_t>(std::atoi(ReadFileBytes(portFile).c_str()));
            if (FPort == 0)
                std::this_thread::sleep_for(20ms);
        }
    }
    ~TWinDeviceDouble() {
        TerminateProcess(FProcess.hProcess, 0);
        WaitForSingleObject(FProcess.hProcess, 10000);
        CloseHandle(FProcess.hProcess);
    }
    std::uint16_t Port() const { return FPort; }
    std::string Log() const { return ReadFileBytes(FLog); }

  private:
    PROCESS_INFORMATION FProcess{};
    std::string FLog;
    std::uint16_t FPort = 0;
};

class AdbHost : public ::testing::Test {
  protected:
    void SetUp() override {
        Folder = TempFolder();
        Key = LoadOrCreateAdbKey(Folder + "\\.android", "tester@PC");
    }
    void TearDown() override {
        for (const char* name :
             {"\\.android\\adbkey", "\\.android\\adbkey.pub", "\\double.log", "\\port"})
            DeleteFileW(win::Wide(Folder + name).c_str());
        RemoveDirectoryW(win::Wide(Folder + "\\.android").c_str());
        RemoveDirectoryW(win::Wide(Folder).c_str());
    }
    std::string PubPath() const { return Folder + "\\.android\\adbkey.pub"; }

    TConnectOptions Options() const {
        TConnectOptions options;
        options.keys = {Key};
        options.timeouts.connect = 10s;
        options.timeouts.authPrompt = 10s;
        options.timeouts.stream = 10s;
        return options;
    }

    std::string Folder;
    TAuthKeyPtr Key;
};

} // namespace

// The double knows our adbkey.pub: our CNG signature of its token is accepted, and a
// package goes over the Winsock transport byte for byte.
TEST_F(AdbHost, KnownKeySignsAndInstalls) {
    TWinDeviceDouble device(Folder, "--auth key --keys \"" + PubPath() + "\"");
    ASSERT_NE(device.Port(), 0);
    TConnection connection(ConnectLoopback(device.Port(), 5s), Options());
    EXPECT_EQ(connection.Banner().state, "device");

    std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 5);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    TMemoryPackage package(bytes);
    const std::string answer = InstallPackage(connection, package, "app.apk", TInstallOptions{});
    EXPECT_EQ(answer.rfind("Success", 0), 0u) << answer;

    const std::string log = device.Log();
    EXPECT_NE(log.find("auth signature ok"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth signature rejected"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes " + std::to_string(bytes.size())), std::string::npos) << log;
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

// The double does not know us: our signature is refused, we offer the public key
// line, the double parses it and (as a user tapping "allow") lets us in.
TEST_F(AdbHost, UnknownKeyIsOfferedAndAccepted) {
    TWinDeviceDouble device(Folder, "--auth key --new-key accept");
    ASSERT_NE(device.Port(), 0);
    bool prompted = false;
    auto options = Options();
    options.onAuthPrompt = [&] { prompted = true; };
    TConnection connection(ConnectLoopback(device.Port(), 5s), options);
    EXPECT_EQ(connection.Banner().state, "device");
    EXPECT_TRUE(prompted);
    const std::string log = device.Log();
    EXPECT_NE(log.find("auth public key valid"), std::string::npos) << log;
}
