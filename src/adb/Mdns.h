#pragma once
// Finding phones that offer wireless debugging: multicast DNS (RFC 6762) queries
// for adb's service types and a parser for the answers. Everything here reads
// bytes that any device on the network may send, so every length, count and
// name pointer is checked against the packet before it is used.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace adb::mdns {

inline constexpr std::string_view kPairingService = "_adb-tls-pairing._tcp.local";
inline constexpr std::string_view kConnectService = "_adb-tls-connect._tcp.local";
inline constexpr std::uint16_t kPort = 5353;
inline constexpr std::uint32_t kGroup = 0xE00000FB; // 224.0.0.251

enum TRecordType : std::uint16_t {
    kTypeA = 1,
    kTypePtr = 12,
    kTypeTxt = 16,
    kTypeSrv = 33,
    kTypeAny = 255,
};

// A packet that is not well-formed DNS; the whole packet is then ignored.
class TMdnsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TRecord {
    std::string name; // dotted, without the final dot, as the sender spelled it
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    // By type: PTR and SRV target; SRV port; A address; TXT strings.
    std::string target;
    std::uint16_t port = 0;
    std::uint32_t ipv4 = 0; // host order
    std::vector<std::string> txt;
};

struct TMessage {
    bool response = false;
    std::vector<TRecord> records; // answers, authority and additional records alike
};

// Throws TMdnsError on any defect: truncation, a count or length that runs past the
// packet, a name pointer that does not point backwards, a name over 255 bytes, or
// record data that does not fill its declared length exactly.
TMessage Parse(std::span<const std::uint8_t> packet);

struct TQuestion {
    std::string name;
    std::uint16_t type;
};

// A standard query (id 0, no flags) asking for multicast answers.
std::vector<std::uint8_t> BuildQuery(std::span<const TQuestion> questions);

// Case-insensitive, as DNS names compare.
bool SameName(std::string_view a, std::string_view b);

enum class TServiceKind { Pairing, Connect };

// One phone's service once everything needed to reach it is known.
struct TService {
    TServiceKind kind = TServiceKind::Connect;
    std::string instance; // the GUID (connect, code pairing) or the QR's name (QR pairing)
    std::string host;     // the SRV target, e.g. "Android-3.local"
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
    std::map<std::string, std::string> txt; // name= (the model), api=, ...
};

// "127.0.0.1:37123": dotted address and port
std::string Address(std::uint32_t ipv4, std::uint16_t port);

// Collects answers as they come and tells what is still to be asked. A service is
// reported only once its SRV and its host's address are known (a phone advertises
// its name before it resolves: using it earlier is the "not found after scanning"
// fault). Records with TTL 0 (goodbyes) remove what they name.
class TBrowser {
  public:
    void Add(const TMessage& message);

    std::vector<TService> Services() const;

    // The PTR questions for both service types, then SRV/TXT for instances seen
    // without them and A for hosts whose address is missing.
    std::vector<TQuestion> Questions() const;

    void Clear();

  private:
    struct TInstance {
        TServiceKind kind;
        std::string instance;
        std::optional<std::pair<std::string, std::uint16_t>> srv;
        std::map<std::string, std::string> txt;
    };
    std::map<std::string, TInstance> FInstances; // by lower-case full name
    std::map<std::string, std::uint32_t> FHosts; // lower-case host -> address
};

// The socket side: a socket per IPv4 interface on port 5353, joined to the group.
// MdnsSocket-win.cpp (Winsock) and MdnsSocket-posix.cpp (native tests).
class IChannel {
  public:
    virtual ~IChannel() = default;
    // Sends to 224.0.0.251:5353 on every interface that is open.
    virtual void Send(std::span<const std::uint8_t> packet) = 0;
    // Waits at most `timeout` for one datagram; returns false when none came.
    virtual bool Receive(std::vector<std::uint8_t>& packet, std::chrono::milliseconds timeout) = 0;
};

// Queries for `duration` (asking again each half second for what is still missing)
// and returns what is resolved by then; stops early once `enough` says so.
// Hostile or foreign packets are ignored.
using TEnough = std::function<bool(const std::vector<TService>&)>;
std::vector<TService> Browse(IChannel& channel, TBrowser& browser,
                             std::chrono::milliseconds duration, const TEnough& enough = {});

} // namespace adb::mdns
