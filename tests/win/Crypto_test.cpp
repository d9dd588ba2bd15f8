#include "CryptoCases.h"

namespace {

TEST(Crypto, KnownDigests) {
    cryptocases::KnownDigests();
}
TEST(Crypto, SignaturesOfEveryKind) {
    cryptocases::SignaturesOfEveryKind();
}

} // namespace
