#pragma once
// Random bytes from the system's cryptographic generator: pairing names and
// passwords must not be guessable by another device on the network.
#include <cstdint>
#include <span>

namespace adb {

// Fills `out` from BoringSSL's generator, which the system's seeds (getrandom on
// Linux, RtlGenRandom on Windows) and which the key and TLS code use too.
// BoringSSL ends the program rather than hand out bytes it could not seed.
void SecureRandom(std::span<std::uint8_t> out);

} // namespace adb
