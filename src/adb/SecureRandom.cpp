/*
 * Fills the span with RAND_bytes; an empty span makes no call.
 */
#include "adb/SecureRandom.h"

#include <openssl/rand.h>

namespace adb {

void SecureRandom(std::span<std::uint8_t> out) {
    if (!out.empty())
        RAND_bytes(out.data(), out.size());
}

} // namespace adb
