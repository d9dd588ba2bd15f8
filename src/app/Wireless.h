#pragma once
// What the "无线连接" window decides from text alone: the manual fields checked
// with a clear message each, the phones paired before (kept in the configuration
// file) and which of the phones found on the network to connect to again, and what
// to tell the user when nothing is found.
#include "adb/Mdns.h"
#include "adb/MdnsSocket.h"
#include "adb/Pairing.h"
#include "config/IniFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::wireless {

struct TAddress {
    std::uint32_t ipv4 = 0; // host order
    std::uint16_t port = 0;
};

// "127.0.0.5:37123" (blanks around it allowed) → the address, or the message
// that says what is wrong with it.
std::variant<TAddress, std::string> ParseAddressAndPort(std::string_view text);

// The six digits the phone shows (blanks around them allowed; full-width digits
// typed with a Chinese input method count) → the digits, or the message.
std::variant<std::string, std::string> CheckPairingCode(std::string_view text);

// A phone paired with this PC: found again by its GUID wherever it now listens.
struct TPairedPhone {
    std::string guid;
    std::string model;   // from the phone's banner or its mDNS TXT name=
    std::string address; // last connect address, "127.0.0.7:41235"
};

inline constexpr std::size_t kMaxPairedPhones = 32;

// The phones remembered in the configuration file, section "WirelessPhones".
std::vector<TPairedPhone> LoadPairedPhones(const config::TIniFile& ini);
// Adds the phone or updates the one with its GUID (the newest first); the oldest
// beyond kMaxPairedPhones is forgotten. Throws what the file's writes throw.
void RememberPhone(config::TIniFile& ini, const TPairedPhone& phone);

struct TReconnect {
    TPairedPhone phone; // address updated to where it is now
    TAddress at;
};
// The connect services found whose GUID is a paired phone's, one per GUID.
std::vector<TReconnect> PhonesToReconnect(const std::vector<TPairedPhone>& paired,
                                          const std::vector<adb::mdns::TService>& found);

// What the window says when a search found no phone: which network adapters could
// not be listened on, and the usual causes (a public network profile, a VPN, another
// subnet, a guest network's isolation), ending with the manual fields.
std::string NothingFoundText(const std::vector<adb::mdns::TInterfaceResult>& interfaces);

// What the window says for each way pairing ends, one line each.
std::string_view PairingFailureText(adb::pairing::TPairingFailure failure);
// ... and for a phone that refuses this computer's key (adb::wireless::TNotTrustedError).
inline constexpr std::string_view kNotTrustedText = "手机已不再信任这台电脑，请重新配对";

} // namespace app::wireless
