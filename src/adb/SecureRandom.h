#pragma once
// Random bytes from the system's cryptographic generator: pairing names and
// passwords must not be guessable by another device on the network.
#include <cstdint>
#include <span>

namespace adb {

// Fills `out`; throws TAdbError when the system has no generator to give.
// SecureRandom-win.cpp (BCryptGenRandom), SecureRandom-posix.cpp (getrandom).
void SecureRandom(std::span<std::uint8_t> out);

} // namespace adb
