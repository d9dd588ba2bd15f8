#include "app/WirelessLink.h"

#include "adb/AdbKeyStore.h"
#include "adb/Mdns.h"
#include "adb/MdnsSocket.h"
#include "adb/wireless/Pair.h"
#include "adb/wireless/Tls.h"

#include <algorithm>
#include <chrono>

namespace app {
namespace {

// A phone on Wi-Fi answers within a few seconds; the user waits no longer than this
// for a step of pairing or connecting.
constexpr adb::TDuration kStepTimeout = std::chrono::seconds(10);
// How long a search for phones listens for the paired ones on the network; a phone
// on the same network answers within milliseconds.
constexpr std::chrono::milliseconds kLookFor(1500);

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
    Add(guid, ipv4, port);
    return banner;
}

void TWirelessLink::Add(const std::string& guid, std::uint32_t ipv4, std::uint16_t port) {
    std::lock_guard lock(FMutex);
    std::erase_if(FConnected, [&](const TConnected& c) { return c.guid == guid; });
    const std::string serial = adb::mdns::Address(ipv4, port);
    std::erase_if(FConnected, [&](const TConnected& c) { return c.phone.serial == serial; });
    FConnected.push_back({guid, {serial, ipv4, port}});
}

void TWirelessLink::SetRemembered(std::vector<std::string> guids) {
    std::lock_guard lock(FMutex);
    FRemembered = std::move(guids);
}

void TWirelessLink::FindOnNetwork(const std::vector<std::string>& guids) {
    namespace mdns = adb::mdns;
    const auto isWanted = [&](const mdns::TService& s) {
        return s.kind == mdns::TServiceKind::Connect &&
               std::find(guids.begin(), guids.end(), s.instance) != guids.end();
    };
    std::vector<mdns::TService> found;
    try {
        mdns::TSockets sockets;
        if (!sockets.AnyOpen())
            return;
        mdns::TBrowser browser;
        found = mdns::Browse(
            sockets, browser, kLookFor, [&](const std::vector<mdns::TService>& services) {
                return static_cast<std::size_t>(std::count_if(services.begin(), services.end(),
                                                              isWanted)) >= guids.size();
            });
    } catch (const std::exception&) {
        return; // no network to listen on: the phones are not there
    }
    for (const mdns::TService& s : found)
        if (isWanted(s) && !Connected(s.instance))
            Add(s.instance, s.ipv4, s.port);
}

bool TWirelessLink::Connected(const std::string& guid) const {
    std::lock_guard lock(FMutex);
    return std::any_of(FConnected.begin(), FConnected.end(),
                       [&](const TConnected& c) { return c.guid == guid; });
}

std::vector<adb::TNetworkPhone> TWirelessLink::Phones() {
    std::vector<std::string> missing;
    {
        std::lock_guard lock(FMutex);
        for (const std::string& guid : FRemembered)
            if (std::none_of(FConnected.begin(), FConnected.end(),
                             [&](const TConnected& c) { return c.guid == guid; }))
                missing.push_back(guid);
    }
    if (!missing.empty())
        FindOnNetwork(missing);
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
