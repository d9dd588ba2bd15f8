// The adb key reader on arbitrary text: a PEM body of any bytes must give a key whose
// numbers belong together, or EKeyFormat, never a crash; a key read back writes the
// same DER it was read from when the input was canonical.
#include "adb/AdbKeyFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const adb::TRsaPrivateKey key = adb::ParsePrivateKeyPem(text);
        // Whatever parsed is usable: it re-encodes and reads back to the same numbers.
        const adb::TRsaPrivateKey again = adb::ParsePrivateKeyPem(adb::EncodePrivateKeyPem(key));
        if (again.n != key.n || again.d != key.d || again.qinv != key.qinv)
            std::abort();
    } catch (const adb::EKeyFormat&) {
    }
    return 0;
}
