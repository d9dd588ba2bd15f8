#include "app/WirelessLink.h"

#include "adb/AdbKeyStore.h"
#include "adb/Mdns.h"
#include "adb/wireless/Pair.h"
#include "adb/wireless/Tls.h"

#include <algorithm>
#include <chrono>

namespace app {
namespace {

// A phone on Wi-Fi answers within a few seconds; the user waits no longer than this
// for a step of pairing or connecting.
constexpr adb::TDuration kStepTimeout = std::chrono::seconds(10);

} // namespace

TWirelessLink::TWirelessLink(std::string keyFolder, std::string userAtHost)
    : FKeyFolder(std::move(keyFolder)), FUserAtHost(std::move(userAtHost)) {}

TWirelessLink::~TWirelessLink() = default;

// The key Google's adb keeps (made now when there is none), as TLS needs it; made
// once and then only read, by any thread.
const adb::wireless::TTlsIdentity& TWirelessLink::Identity() {
    std::lock_guard lock(FMutex);
    if (!FIdentity) {
        const std::string folder = FKeyFolder.empty() ? adb::AdbKeyFolder() : FKeyFolder;
        const adb::TAuthKeyPtr key = adb::LoadOrCreateAdbKey(
            folder, FUserAtHost.empty() ? adb::AdbUserAtHost() : FUserAtHost);
        FPublicKeyLine = key->PublicKeyLine();
        FIdentity = std::make_unique<adb::wireless::TTlsIdentity>(adb::LoadAdbKeyNumbers(folder));
    }
    return *FIdentity;
}

std::string TWirelessLink::Pair(std::uint32_t ipv4, std::uint16_t port, std::string_view code) {
    const adb::wireless::TTlsIdentity& identity = Identity();
    return adb::wireless::PairAt(ipv4, port, identity, FPublicKeyLine, code, kStepTimeout);
}

adb::TBanner TWirelessLink::Connect(const std::string& guid, std::uint32_t ipv4,
                                    std::uint16_t port) {
    adb::TConnectOptions options;
    options.timeouts.connect = kStepTimeout;
    options.upgradeToTls = [this](adb::TTransportPtr clear) {
        return UpgradeToTls(std::move(clear));
    };
    adb::TTransportPtr tcp;
    try {
        tcp = adb::ConnectIpv4(ipv4, port, kStepTimeout);
    } catch (const adb::TAdbError&) {
        throw adb::TAdbError("连不上手机的无线调试端口（" + adb::mdns::Address(ipv4, port) +
                             "）：请确认手机仍打开着“无线调试”，并和电脑连在同一个网络上");
    }
    adb::TBanner banner;
    {
        adb::TConnection connection(std::move(tcp), options);
        banner = connection.Banner();
        connection.Close();
    }
    // The host connects afresh at each search; this one has shown the phone is there.
    std::lock_guard lock(FMutex);
    std::erase_if(FConnected, [&](const TConnected& c) { return c.guid == guid; });
    const std::string serial = adb::mdns::Address(ipv4, port);
    std::erase_if(FConnected, [&](const TConnected& c) { return c.phone.serial == serial; });
    FConnected.push_back({guid, {serial, ipv4, port}});
    return banner;
}

bool TWirelessLink::Connected(const std::string& guid) const {
    std::lock_guard lock(FMutex);
    return std::any_of(FConnected.begin(), FConnected.end(),
                       [&](const TConnected& c) { return c.guid == guid; });
}

std::vector<adb::TNetworkPhone> TWirelessLink::Phones() const {
    std::lock_guard lock(FMutex);
    std::vector<adb::TNetworkPhone> phones;
    for (const TConnected& c : FConnected)
        phones.push_back(c.phone);
    return phones;
}

adb::TTransportPtr TWirelessLink::UpgradeToTls(adb::TTransportPtr clear) {
    return adb::wireless::TlsUpgrade(Identity(), kStepTimeout)(std::move(clear));
}

} // namespace app
