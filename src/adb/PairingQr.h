#pragma once
// What the pairing QR code says: Android's Settings reads
// "WIFI:T:ADB;S:<service name>;P:<password>;;", opens a pairing server under that
// service name and expects the host to pair with that password.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace adb {

struct TQrPairing {
    std::string name;     // the mDNS instance the phone will advertise
    std::string password; // the pairing password in place of a six-digit code
    std::string Text() const;
};

// Letters and digits only, so nothing in the text needs escaping for Settings'
// parser (it splits on unescaped ';' and ':'). 10 characters of name after the
// program's prefix, 16 of password (about 95 bits): 51 bytes of text, a version-4 code.
inline constexpr std::size_t kQrNameRandomChars = 10;
inline constexpr std::size_t kQrPasswordChars = 16;

using TRandomBytes = std::function<void(std::span<std::uint8_t>)>;

// `count` characters drawn evenly from [A-Za-z0-9] with the given byte source.
std::string RandomAlphanumeric(std::size_t count, const TRandomBytes& random);

// A fresh name and password for one QR code.
TQrPairing NewQrPairing(const TRandomBytes& random);

} // namespace adb
