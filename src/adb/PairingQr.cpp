#include "adb/PairingQr.h"

#include <array>
#include <string_view>

namespace adb {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

} // namespace

std::string TQrPairing::Text() const {
    return "WIFI:T:ADB;S:" + name + ";P:" + password + ";;";
}

std::string RandomAlphanumeric(std::size_t count, const TRandomBytes& random) {
    // Bytes of 248 and above are dropped: 248 is the largest multiple of 62 below
    // 256, so every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
    std::string out;
    std::array<std::uint8_t, 32> buf{};
    while (out.size() < count) {
        random(buf);
        for (std::uint8_t b : buf)
            if (b < kLimit && out.size() < count)
                out += kAlphabet[b % kAlphabet.size()];
    }
    return out;
}

TQrPairing NewQrPairing(const TRandomBytes& random) {
    return {"pomelux" + RandomAlphanumeric(kQrNameRandomChars, random),
            RandomAlphanumeric(kQrPasswordChars, random)};
}

} // namespace adb
