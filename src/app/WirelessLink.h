#pragma once
// Wireless debugging without adb.exe: pairing with a phone and connecting to it
// with the program's own TLS (the adb key as certificate), and the phones so
// connected, which the built-in host then looks for at each search beside the
// phones on USB and the emulators. One for the program's window; its calls block
// (the window runs them on a worker) and may come from several threads.
#include "adb/Connection.h"
#include "adb/Host.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace adb::wireless {
class TTlsIdentity;
}

namespace app {

class TWirelessLink {
  public:
    // Where the adb key is kept and the name after it; empty: Google's adb's own.
    TWirelessLink(std::string keyFolder, std::string userAtHost);
    ~TWirelessLink();
    TWirelessLink(const TWirelessLink&) = delete;
    TWirelessLink& operator=(const TWirelessLink&) = delete;

    // Pairs with the phone's pairing port (ipv4 in host order); the phone's GUID.
    // Throws adb::TAdbError with the message for the user (a wrong code, a port
    // that is no pairing port, a phone that closed the pairing...).
    std::string Pair(std::uint32_t ipv4, std::uint16_t port, std::string_view code);

    // Connects to the phone's connect port (CNXN, the phone's STLS, TLS with our
    // key) and reads what it says it is; from then on the host finds it under the
    // serial "ip:port" (the phone with this GUID at another port before is
    // replaced). Throws adb::wireless::TNotTrustedError when the phone no longer
    // knows our key, adb::TAdbError otherwise.
    adb::TBanner Connect(const std::string& guid, std::uint32_t ipv4, std::uint16_t port);

    // Whether the phone with this GUID was connected in this run.
    bool Connected(const std::string& guid) const;

    // The GUIDs of the phones paired before (kept in the configuration file).
    void SetRemembered(std::vector<std::string> guids);

    // For the built-in host (THostOptions): the phones connected, and the answer
    // to a phone's STLS. Phones paired before but not connected in this run are
    // looked for on the network first (mDNS, at most a moment) and join the list
    // at whatever port they now have.
    std::vector<adb::TNetworkPhone> Phones();
    adb::TTransportPtr UpgradeToTls(adb::TTransportPtr clear);

  private:
    const adb::wireless::TTlsIdentity& Identity();
    void Add(const std::string& guid, std::uint32_t ipv4, std::uint16_t port);
    void FindOnNetwork(const std::vector<std::string>& guids);

    std::string FKeyFolder, FUserAtHost;
    mutable std::mutex FMutex;
    std::unique_ptr<adb::wireless::TTlsIdentity> FIdentity;
    std::string FPublicKeyLine;
    struct TConnected {
        std::string guid;
        adb::TNetworkPhone phone;
    };
    std::vector<TConnected> FConnected;
    std::vector<std::string> FRemembered;
};

} // namespace app
