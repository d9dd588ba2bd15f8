#include "adb/Host.h"

#include "adb/AdbKeyStore.h"
#include "adb/Emulators.h"
#include "adb/LoopbackScan.h"
#include "adb/SmartSocket.h"
#include "adb/UsbTransport.h"
#include "base/win/Win.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace adb {

// The transports open now (so that Cancel can close them from another thread,
// which wakes a blocked socket or USB call), and whether a Cancel came.
struct THost::TShared {
    std::mutex mutex;
    std::set<ITransport*> live;
    bool cancelled = false;
};

namespace {

// Why the adb server would not give a transport to the device, from the reason
// its FAIL answer carries (adb's own words: "device 'X' not found", "device
// offline"...).
THost::TNoDevice ServerRefusal(std::string reason) {
    struct TRow {
        std::string_view words;
        THost::TNoDevice::TKind kind;
        std::string_view state;
    };
    static constexpr TRow kRows[] = {
        {"' not found", THost::TNoDevice::NotFound, {}},
        {"no devices/emulators found", THost::TNoDevice::NoDevices, {}},
        {"more than one device", THost::TNoDevice::SeveralDevices, {}},
        {"device unauthorized", THost::TNoDevice::NotReady, "unauthorized"},
        {"device offline", THost::TNoDevice::NotReady, "offline"},
        {"device still authorizing", THost::TNoDevice::NotReady, "authorizing"},
        {"device still connecting", THost::TNoDevice::NotReady, "connecting"},
    };
    for (const TRow& row : kRows)
        if (reason.find(row.words) != std::string::npos)
            return {row.kind, row.state.empty() ? reason : std::string(row.state)};
    return {THost::TNoDevice::Unreachable, std::move(reason)};
}

using TShared = THost::TShared;

// A transport that Cancel can reach: it is listed in the shared set while it lives.
class TWatchedTransport final : public ITransport {
  public:
    TWatchedTransport(TTransportPtr inner, std::shared_ptr<TShared> shared)
        : FInner(std::move(inner)), FShared(std::move(shared)) {
        std::lock_guard lock(FShared->mutex);
        FShared->live.insert(this);
        if (FShared->cancelled)
            FInner->Close();
    }
    ~TWatchedTransport() override {
        std::lock_guard lock(FShared->mutex);
        FShared->live.erase(this);
    }
    void Write(std::span<const std::uint8_t> data, TDuration timeout) override {
        FInner->Write(data, timeout);
    }
    std::size_t ReadSome(std::span<std::uint8_t> data, TDuration timeout) override {
        return FInner->ReadSome(data, timeout);
    }
    void WritePacket(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload,
                     TDuration timeout) override {
        FInner->WritePacket(header, payload, timeout);
    }
    void Close() override { FInner->Close(); }
    std::string Describe() const override { return FInner->Describe(); }

  private:
    TTransportPtr FInner;
    std::shared_ptr<TShared> FShared;
};

TDeviceInfo Listed(const std::string& serial, std::string_view state) {
    TDeviceInfo device;
    device.serial = serial;
    device.state = std::string(state);
    return device;
}

std::uint16_t ServerPort(std::uint16_t configured) {
    if (configured != 0)
        return configured;
    wchar_t value[16];
    const DWORD length = GetEnvironmentVariableW(L"ANDROID_ADB_SERVER_PORT", value,
                                                 static_cast<DWORD>(std::size(value)));
    if (length == 0 || length >= std::size(value))
        return ServerPortFromEnvironment(nullptr);
    return ServerPortFromEnvironment(win::Narrow(value).c_str());
}

} // namespace

THost::THost(THostOptions options, std::function<void()> onAuthPrompt)
    : FOptions(std::move(options)), FOnAuthPrompt(std::move(onAuthPrompt)),
      FShared(std::make_shared<TShared>()) {}

THost::~THost() = default;

void THost::Cancel() {
    std::lock_guard lock(FShared->mutex);
    FShared->cancelled = true;
    for (ITransport* transport : FShared->live)
        transport->Close();
}

void THost::Resume() {
    std::lock_guard lock(FShared->mutex);
    FShared->cancelled = false;
}

std::string THost::Route() const {
    std::lock_guard lock(FDevicesMutex);
    if (FServer != 0)
        return "server";
    return FDirect.empty() && FDevices.empty() ? "" : "direct";
}

TTransportPtr THost::Watch(TTransportPtr transport) const {
    return std::make_unique<TWatchedTransport>(std::move(transport), FShared);
}

void THost::ThrowIfCancelled() const {
    std::lock_guard lock(FShared->mutex);
    if (FShared->cancelled)
        throw TClosedError("cancelled");
}

TConnectOptions THost::ConnectOptions(TWay way) const {
    TConnectOptions options;
    options.timeouts = FOptions.timeouts;
    // A loopback port that accepted but does not speak ADB is not waited for long;
    // a phone on USB gets the full connection time, one on the network a few seconds
    // for its TLS handshake.
    if (way == TWay::Loopback)
        options.timeouts.connect = std::min(options.timeouts.connect, FOptions.probe);
    if (way == TWay::Network) {
        options.timeouts.connect = std::min(options.timeouts.connect, FOptions.networkConnect);
        options.upgradeToTls = FOptions.upgradeToTls;
    }
    options.keys = FKeys;
    options.onAuthPrompt = FOnAuthPrompt;
    options.offerPublicKey = true;
    return options;
}

THost::THandshake THost::Handshake(const std::string& serial, TTransportPtr transport,
                                   TWay way) const {
    THandshake result;
    try {
        if (!transport)
            throw TClosedError("not reached");
        result.connection =
            std::make_unique<TConnection>(std::move(transport), ConnectOptions(way));
        result.device = DeviceInfoFromBanner(serial, result.connection->Banner());
    } catch (const TUnauthorizedError&) {
        result.device = Listed(serial, "unauthorized");
    } catch (const TAdbError&) {
        // A phone that does not answer is listed as adb lists it; a loopback port
        // that does not speak ADB is something else and left out.
        if (way != TWay::Loopback)
            result.device = Listed(serial, "offline");
    }
    return result;
}

void THost::Add(THandshake handshake) {
    if (!handshake.device)
        return;
    if (handshake.connection)
        FDirect[handshake.device->serial] = std::move(handshake.connection);
    FDevices.push_back(std::move(*handshake.device));
}

void THost::Discover() {
    FDirect.clear();
    FServerDevices.clear();
    FDevices.clear();
    FServer = 0;

    // An adb server holds the phones on USB: when one answers, everything goes
    // through it. Nothing listening costs a refused connect, at most serverProbe.
    const std::uint16_t port = ServerPort(FOptions.serverPort);
    try {
        Watch(ConnectLoopback(port, FOptions.serverProbe)).reset();
        TSmartSocketClient probe(port, FOptions.probe, [this](std::uint16_t p, TDuration t) {
            return Watch(ConnectLoopback(p, t));
        });
        probe.Version();
        // Phones paired without the server are its to reach: it connects to them
        // itself (as `adb connect`), with its own TLS and the same adb key when both
        // keep it in the same folder, and lists them once they answered.
        std::vector<std::string> asked;
        if (FOptions.networkPhones && FOptions.upgradeToTls)
            for (const TNetworkPhone& phone : FOptions.networkPhones())
                try {
                    const std::string answer = probe.Connect(phone.serial);
                    if (answer.find("connected to") != std::string::npos &&
                        answer.find("failed") == std::string::npos)
                        asked.push_back(phone.serial);
                } catch (const TAdbError&) {
                    ThrowIfCancelled(); // that phone is not listed
                }
        FDevices = ParseDeviceList(probe.DevicesText());
        const auto ready = [&] {
            return std::all_of(asked.begin(), asked.end(), [&](const std::string& serial) {
                return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDeviceInfo& d) {
                    return d.serial == serial && d.state == "device";
                });
            });
        };
        // The server's handshake with a phone it was just asked for takes a moment.
        for (int i = 0; i < 20 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ThrowIfCancelled();
            FDevices = ParseDeviceList(probe.DevicesText());
        }
        FServer = port;
        return;
    } catch (const TAdbError&) {
        ThrowIfCancelled();
        FDevices.clear();
    }

    if (!FKeyLoaded) {
        FKeyLoaded = true;
        try {
            const std::string folder =
                FOptions.keyFolder.empty() ? AdbKeyFolder() : FOptions.keyFolder;
            FKeys = {LoadOrCreateAdbKey(folder, FOptions.userAtHost.empty() ? AdbUserAtHost()
                                                                            : FOptions.userAtHost)};
        } catch (const std::exception&) {
            // Without a key a phone that asks for one is listed "unauthorized".
        }
    }

    if (FOptions.useUsb) {
        int index = 0;
        for (const TUsbInterfacePath& path : ListAdbUsbInterfaces()) {
            std::string serial = "usb:" + std::to_string(++index);
            try {
                TOpenUsb usb = OpenAdbUsb(path);
                if (!usb.serial.empty())
                    serial = usb.serial;
                Add(Handshake(serial, Watch(std::move(usb.transport)), TWay::Usb));
                ThrowIfCancelled();
            } catch (const TDeviceBusyError&) {
                FDevices.push_back(Listed(serial, kBusyState));
            } catch (const TAdbError&) {
                ThrowIfCancelled(); // not an interface the host can use
            }
        }
    }

    const std::vector<std::uint16_t> ports =
        FOptions.emulatorPorts.empty() ? EmulatorPorts() : FOptions.emulatorPorts;
    // Every port at once; only those that accepted are asked to speak ADB, all at
    // once too, so that ports held by other programs cost one probe time in all.
    std::vector<TOpenPort> open = ScanLoopback(ports, FOptions.portScan);
    // Phones on the network are connected to at the same time, each on a thread.
    std::vector<TNetworkPhone> network;
    if (FOptions.networkPhones && FOptions.upgradeToTls)
        network = FOptions.networkPhones();
    std::vector<THandshake> handshakes(open.size() + network.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < open.size(); ++i)
            threads.emplace_back([this, &open, &handshakes, i] {
                handshakes[i] = Handshake(EmulatorSerial(open[i].port),
                                          Watch(std::move(open[i].transport)), TWay::Loopback);
            });
        for (std::size_t i = 0; i < network.size(); ++i)
            threads.emplace_back([this, &network, &handshakes, at = open.size() + i, i] {
                const TNetworkPhone& phone = network[i];
                TTransportPtr tcp;
                try {
                    tcp = Watch(ConnectIpv4(phone.ipv4, phone.port, FOptions.networkConnect));
                } catch (const TAdbError&) {
                    // listed offline below
                }
                handshakes[at] = Handshake(phone.serial, std::move(tcp), TWay::Network);
            });
    }
    ThrowIfCancelled();
    for (THandshake& handshake : handshakes)
        Add(std::move(handshake));
}

std::vector<TDeviceInfo> THost::List() {
    std::lock_guard lock(FDevicesMutex);
    try {
        Discover();
    } catch (const TAdbError&) {
        // Cancelled: what was found so far is not trusted.
        FDevices.clear();
        FDirect.clear();
    }
    return FDevices;
}

void THost::Forget(std::string_view serial) {
    std::lock_guard lock(FDevicesMutex);
    if (FServer != 0) {
        const auto it = FServerDevices.find(serial);
        if (it != FServerDevices.end())
            FServerDevices.erase(it);
        else if (serial.empty())
            FServerDevices.clear();
        return;
    }
    const auto it = FDirect.find(serial);
    if (it != FDirect.end())
        FDirect.erase(it);
    else if (serial.empty())
        FDirect.clear();
}

std::shared_ptr<IDevice> THost::Find(std::string_view serial, TNoDevice& missing, bool discover) {
    std::lock_guard lock(FDevicesMutex);
    const bool known = FServer != 0 || (serial.empty() ? FDirect.size() == 1
                                                       : FDirect.find(serial) != FDirect.end());
    if (!known && discover) {
        try {
            Discover();
        } catch (const TAdbError&) {
            // Cancelled: nothing found is trusted.
            FDevices.clear();
            FDirect.clear();
        }
    } else if (!known) {
        // A phone whose connection broke during a run: it is not looked for
        // again under the others' feet; the next press finds it afresh.
        missing = {TNoDevice::NotFound, std::string(serial)};
        return nullptr;
    }
    std::string name(serial);
    if (name.empty()) {
        std::vector<std::string> ready;
        for (const TDeviceInfo& device : FDevices)
            if (device.state == "device")
                ready.push_back(device.serial);
        if (ready.empty()) {
            missing = {TNoDevice::NoDevices, {}};
            return nullptr;
        }
        if (FDevices.size() > 1) {
            missing = {TNoDevice::SeveralDevices, {}};
            return nullptr;
        }
        name = ready.front();
    }
    if (FServer != 0) {
        // Each phone's own way through the server (every request there is a new
        // socket), so phones served at once do not share one.
        auto& device = FServerDevices[name];
        if (!device) {
            TSmartSocketClient client(
                FServer, FOptions.timeouts.stream,
                [this](std::uint16_t p, TDuration t) { return Watch(ConnectLoopback(p, t)); });
            try {
                device = std::make_shared<TServerDevice>(client, name);
            } catch (const TAdbError& e) {
                FServerDevices.erase(name);
                missing = ServerRefusal(e.what());
                return nullptr;
            }
        }
        return device;
    }
    const auto it = FDirect.find(name);
    if (it != FDirect.end())
        return it->second;
    for (const TDeviceInfo& device : FDevices)
        if (device.serial == name) {
            missing = {TNoDevice::NotReady, device.state};
            return nullptr;
        }
    missing = {TNoDevice::NotFound, name};
    return nullptr;
}

} // namespace adb
