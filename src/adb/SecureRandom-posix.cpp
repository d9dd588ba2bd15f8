/*
 * Fills the span from the kernel's getrandom, looping because one call may return fewer bytes than
 * asked.
 */
#include "adb/SecureRandom.h"

#include "adb/Transport.h"

#include <sys/random.h>

#include <cerrno>

namespace adb {

void SecureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // An interrupted call is simply retried.
            if (errno == EINTR)
                continue;
            throw TAdbError("无法取得随机数");
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace adb
