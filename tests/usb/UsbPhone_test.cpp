// The USB transport past the open, under Wine, against the stand-in winusb.dll and
// setupapi.dll beside this program (tests/doubles/winusb_double.cpp): listing through
// the release's own SetupDi code, descriptors, pipes, packet sizes and zero-length
// packets at full, high and SuperSpeed, the trust prompt, and a phone that stalls,
// is pulled out or never answers.
#include "adb/AdbKeyStore.h"
#include "adb/Connection.h"
#include "adb/Services.h"
#include "adb/UsbTransport.h"
#include "base/win/Win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace adb;

namespace {

std::string TempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int count = 0;
    std::string folder = win::Narrow(temp) + "usbphone-" + std::to_string(GetCurrentProcessId()) +
                         "-" + std::to_string(++count) + "\\";
    CreateDirectoryW(win::Wide(folder).c_str(), nullptr);
    return folder;
}

std::string ReadAllText(const std::string& path) {
    std::ifstream in(win::Wide(path).c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Fnv1aHex(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::mt19937 rng(42);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// One phone: its scenario file (the interface path) and its log; listed while it lives.
class TPhone {
  public:
    explicit TPhone(const std::vector<std::string>& lines) {
        Folder = TempFolder();
        Path = Folder + "phone.txt";
        Log = Folder + "phone.log";
        std::ofstream out(win::Wide(Path).c_str());
        out << "--log " << Log << "\n";
        for (const std::string& line : lines)
            out << line << "\n";
        out.close();
        SetEnvironmentVariableW(L"POMELUX_USB_PHONES", win::Wide(Path).c_str());
    }
    ~TPhone() { SetEnvironmentVariableW(L"POMELUX_USB_PHONES", nullptr); }
    std::string LogText() const { return ReadAllText(Log); }

    std::string Folder, Path, Log;
};

TTimeouts Quick() {
    TTimeouts t;
    t.connect = std::chrono::milliseconds(3000);
    t.authPrompt = std::chrono::milliseconds(3000);
    t.stream = std::chrono::milliseconds(3000);
    return t;
}

TConnectOptions QuickOptions() {
    TConnectOptions options;
    options.timeouts = Quick();
    return options;
}

// Lists the phone through SetupDi and opens it as the program does.
std::unique_ptr<TConnection> Connect(TConnectOptions options = QuickOptions()) {
    const std::vector<TUsbInterfacePath> found = ListAdbUsbInterfaces();
    if (found.size() != 1)
        throw std::runtime_error("listed " + std::to_string(found.size()) + " interfaces");
    TOpenUsb usb = OpenAdbUsb(found.front());
    return std::make_unique<TConnection>(std::move(usb.transport), std::move(options));
}

TEST(UsbPhone, StandInIsTheOneLoaded) {
    // Wine's own winusb.dll fails WinUsb_Initialize; ours opens the phone and logs it.
    TPhone phone({"--speed high", "--serial R58N12ABCDE"});
    const std::vector<TUsbInterfacePath> found = ListAdbUsbInterfaces();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(OpenAdbUsb(found.front()).serial, "R58N12ABCDE");
    EXPECT_NE(phone.LogText().find("usb opened speed 512 serial R58N12ABCDE"), std::string::npos)
        << phone.LogText();
}

struct TSpeedCase {
    const char* name;
    std::vector<std::string> scenario;
    std::size_t size;
    std::string packets; // WRTEs that carried the package
};
void PrintTo(const TSpeedCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbInstall : public ::testing::TestWithParam<TSpeedCase> {};

// Every byte arrives and the answer comes back at each speed; with 4 KiB packets each
// packet is a multiple of the packet size below adbd's 16 KiB read, so without its
// zero-length packet the phone would wait for more (and the install time out).
TEST_P(UsbInstall, EveryByteArrives) {
    const TSpeedCase& c = GetParam();
    TPhone phone(c.scenario);
    auto connection = Connect();
    const auto bytes = RandomBytes(c.size);
    TMemoryPackage package(bytes);
    std::uint64_t last = 0;
    const std::string answer =
        InstallPackage(*connection, package, "app.apk", {},
                       [&](std::uint64_t sent, std::uint64_t) { last = sent; });
    EXPECT_EQ(answer, "Success\n");
    EXPECT_EQ(last, bytes.size());
    connection.reset();
    const std::string log = phone.LogText();
    EXPECT_NE(log.find("received stream bytes " + std::to_string(bytes.size()) + " fnv1a64 " +
                       Fnv1aHex(bytes) + " packets " + c.packets),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, UsbInstall,
    ::testing::Values(TSpeedCase{"HighSpeed", {"--speed high"}, 3 * 1024 * 1024 + 17, "4\n"},
                      TSpeedCase{"FullSpeed", {"--speed full"}, 2 * 1024 * 1024, "2\n"},
                      TSpeedCase{"SuperSpeed", {"--speed super"}, 2 * 1024 * 1024 + 1024, "3\n"},
                      TSpeedCase{"OldPhoneFourKiBPackets",
                                 {"--speed high", "--max-payload 4096", "--features shell_v2,cmd"},
                                 40 * 4096,
                                 "40\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(UsbPhone, UnknownKeyIsOfferedAndThePhoneAcceptsIt) {
    const std::string keys = TempFolder();
    TAuthKeys hostKeys = {LoadOrCreateAdbKey(keys, "tester@PC")};
    TPhone phone({"--auth key", "--keys " + keys + "none.pub", "--new-key accept"});
    int prompts = 0;
    TConnectOptions options = QuickOptions();
    options.keys = hostKeys;
    options.onAuthPrompt = [&] { ++prompts; };
    auto connection = Connect(options);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(connection->Banner().state, "device");
    const std::string log = phone.LogText();
    EXPECT_NE(log.find("auth signature rejected"), std::string::npos) << log;
    EXPECT_NE(log.find("auth public key valid"), std::string::npos) << log;
    EXPECT_NE(log.find("tester@PC"), std::string::npos) << log;
}

struct TFaultCase {
    const char* name;
    std::string fault;
    std::string logged;
};
void PrintTo(const TFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbFault : public ::testing::TestWithParam<TFaultCase> {};

// The install ends with an error within the stream's time limit, not a hang; the
// phone plugged back in installs.
TEST_P(UsbFault, EndsTheInstallThenTheNextOneWorks) {
    const TFaultCase& c = GetParam();
    TPhone phone({"--usb-fault " + c.fault});
    const auto bytes = RandomBytes(4 * 1024 * 1024);
    {
        auto connection = Connect();
        TMemoryPackage package(bytes);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(InstallPackage(*connection, package, "app.apk", {}), TAdbError);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  Quick().stream + std::chrono::seconds(2));
    }
    EXPECT_NE(phone.LogText().find(c.logged), std::string::npos) << phone.LogText();

    auto connection = Connect();
    TMemoryPackage package(bytes);
    EXPECT_EQ(InstallPackage(*connection, package, "app.apk", {}), "Success\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbFault,
    ::testing::Values(TFaultCase{"Stall", "stall:1000000", "usb fault stall after"},
                      TFaultCase{"Unplugged", "unplug:2000000", "usb fault unplug after"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(UsbPhone, PhoneThatNeverAnswersTimesOut) {
    TPhone phone({"--usb-fault mute"});
    TConnectOptions options = QuickOptions();
    options.timeouts.connect = std::chrono::milliseconds(500);
    EXPECT_THROW(Connect(options), TTimeoutError);
}

} // namespace
