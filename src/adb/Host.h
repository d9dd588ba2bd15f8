// The program's own ADB host: finds the phones and keeps a connection to each. An
// adb server already running on 127.0.0.1 holds the phones when there is one;
// otherwise phones on USB and PC emulators on 127.0.0.1 are reached directly, with
// the CNXN/AUTH handshake and the key Google's adb keeps. Windows (Host-win.cpp).
//
// Calls block; Cancel, from another thread, ends the one that runs by closing
// every transport the host has open.
#pragma once

#include "adb/Connection.h"
#include "adb/DeviceList.h"
#include "adb/Stream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// A phone on USB whose debugging interface another program holds (the adb server
// of another tool): listed with this state and a serial "usb:<n>".
inline constexpr std::string_view kBusyState = "busy";

// A phone reached over the network (wireless debugging): named as adb names a phone
// it connected to, by the address of its connect port.
struct TNetworkPhone {
    std::string serial;     // "127.0.0.1:41235"
    std::uint32_t ipv4 = 0; // host order
    std::uint16_t port = 0;
};

struct THostOptions {
    // Where the key is kept and the name written after it; empty: Google's adb's own
    // folder (%USERPROFILE%\.android) and "user@host".
    std::string keyFolder;
    std::string userAtHost;
    // The adb server's port; 0: ANDROID_ADB_SERVER_PORT, else 5037.
    std::uint16_t serverPort = 0;
    // Loopback ports where emulators are looked for; empty: adb's range and the
    // well-known emulator ports.
    std::vector<std::uint16_t> emulatorPorts;
    bool useUsb = true;

    // How long "is an adb server there?" may take; the concurrent emulator port
    // scan; a port that accepted but has not spoken ADB within `probe` is dropped
    // (all such ports are probed at once: the search stays under a second however
    // many other programs listen in the emulator range).
    TDuration serverProbe = std::chrono::milliseconds(300);
    TDuration portScan = std::chrono::milliseconds(300);
    TDuration probe = std::chrono::milliseconds(800);
    TTimeouts timeouts; // connection 10 s, the phone's prompt 60 s, silence 30 s

    // Phones connected without a cable (paired for wireless debugging): asked for at
    // each search and connected to beside the others, their STLS answered by
    // upgradeToTls (TLS with the adb key). One that cannot be reached is "offline".
    // When an adb server holds the phones, it is asked to connect to them instead.
    std::function<std::vector<TNetworkPhone>()> networkPhones;
    std::function<TTransportPtr(TTransportPtr)> upgradeToTls;
    // The longest a network phone's TCP connect and handshake may take.
    TDuration networkConnect = std::chrono::seconds(5);
};

class THost {
  public:
    // onAuthPrompt is called when a phone asks its user to trust this PC, on the
    // thread that runs the call.
    THost(THostOptions options, std::function<void()> onAuthPrompt);
    ~THost();
    THost(const THost&) = delete;
    THost& operator=(const THost&) = delete;

    // As `adb devices -l`: serial, state (device, unauthorized, offline, busy...),
    // product/model/device. Finds the way anew each time (server, else USB and
    // emulators); a phone that does not know our key is offered it and given the
    // prompt's time, then listed "unauthorized". Cancelled: nothing is listed.
    std::vector<TDeviceInfo> List();

    // Why Find gave no device: its kind, and the words that go with it (the
    // device's state for NotReady, the server's reason for Unreachable).
    struct TNoDevice {
        enum TKind { NoDevices, SeveralDevices, NotFound, NotReady, Unreachable } kind = NotFound;
        std::string detail;
    };
    // The device for serial ("" = the only one), looked for when it is not known
    // and discover is set; null with why in missing. Devices already found may be
    // used from several threads at once, one thread per device (a phone's
    // connection serves one call at a time); a thread that only finds known
    // devices (discover false) never disturbs the others' connections.
    std::shared_ptr<IDevice> Find(std::string_view serial, TNoDevice& missing,
                                  bool discover = true);
    // A device whose connection failed is looked for afresh next time; the others
    // keep theirs.
    void Forget(std::string_view serial);

    // From any thread: ends what runs now; its transports are closed, so a blocked
    // socket or USB call returns at once and the call fails. Holds until Resume.
    void Cancel();
    // Before each call: a Cancel of an earlier call holds no longer.
    void Resume();

    // How the devices were reached by the last List: "server", "direct" or "".
    std::string Route() const;

    struct TShared; // the transports open now, and whether a Cancel came (Host-win.cpp)

  private:
    struct THandshake {
        std::optional<TDeviceInfo> device;
        std::unique_ptr<TConnection> connection;
    };
    void Discover();
    // The CNXN/AUTH exchange with a device found directly: its list entry (none for a
    // loopback port that does not speak ADB) and, when it answered, its connection.
    // Safe to run for several devices at once.
    enum class TWay { Usb, Loopback, Network };
    THandshake Handshake(const std::string& serial, TTransportPtr transport, TWay way) const;
    void Add(THandshake handshake);
    TConnectOptions ConnectOptions(TWay way) const;
    TTransportPtr Watch(TTransportPtr transport) const;
    void ThrowIfCancelled() const;

    THostOptions FOptions;
    std::function<void()> FOnAuthPrompt;
    std::shared_ptr<TShared> FShared;
    TAuthKeys FKeys;
    bool FKeyLoaded = false;
    // What was found, and each device's way in: held while it changes or is read,
    // so workers serving several phones find theirs while the others work.
    mutable std::mutex FDevicesMutex;
    std::uint16_t FServer = 0; // the server's port when devices are reached through it
    std::vector<TDeviceInfo> FDevices;
    std::map<std::string, std::shared_ptr<TConnection>, std::less<>> FDirect;
    std::map<std::string, std::shared_ptr<IDevice>, std::less<>> FServerDevices;
};

} // namespace adb
