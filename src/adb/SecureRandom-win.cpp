#include "adb/SecureRandom.h"

#include "adb/Transport.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h
#include <bcrypt.h>

namespace adb {

void SecureRandom(std::span<std::uint8_t> out) {
    if (out.empty())
        return;
    if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        throw TAdbError("无法取得随机数");
}

} // namespace adb
