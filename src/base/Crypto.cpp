#include "base/Crypto.h"

namespace base::crypto {

size_t HashSize(THashKind kind) {
    switch (kind) {
    case THashKind::Md5:
        return 16;
    case THashKind::Sha1:
        return 20;
    case THashKind::Sha256:
        return 32;
    case THashKind::Sha512:
        return 64;
    }
    return 0;
}

std::vector<uint8_t> Hash(THashKind kind, std::span<const uint8_t> bytes) {
    THasher hasher(kind);
    hasher.Update(bytes);
    return hasher.Finish();
}

} // namespace base::crypto
