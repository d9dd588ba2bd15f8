// The adb key's operations, on BoringSSL in every build: the phone checks the AUTH
// signature with the same library, and wireless debugging's TLS already signs with
// it, so one implementation makes and uses the key everywhere. Only where the key
// lives (the folder and its files) differs between systems.
#include "adb/AdbKeyStore.h"

#include <openssl/bn.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>

#include <memory>

namespace adb {

namespace {

struct TRsaFree {
    void operator()(RSA* rsa) const { RSA_free(rsa); }
};
using TRsa = std::unique_ptr<RSA, TRsaFree>;

struct TBnFree {
    // BoringSSL wipes every allocation it frees; the clear form says so here too.
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;

TBn Number(const TBytes& value) {
    TBn bn(BN_bin2bn(value.data(), value.size(), nullptr));
    if (!bn)
        throw TKeyFileError("out of memory for the adb key");
    return bn;
}

TBytes Bytes(const BIGNUM* bn) {
    TBytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    return out;
}

class TRsaAuthKey final : public IAuthKey {
  public:
    TRsaAuthKey(TRsa rsa, std::string publicKeyLine)
        : FRsa(std::move(rsa)), FPublicKeyLine(std::move(publicKeyLine)) {}

    std::array<std::uint8_t, kAuthSignatureSize>
    Sign(std::span<const std::uint8_t, kAuthTokenSize> token) const override {
        // adb's own call: the token is taken as a SHA-1 digest as it stands, and
        // RSA_sign wraps it in the SHA-1 DigestInfo with PKCS#1 v1.5 padding.
        // Signing does not change the key, so handshakes with several devices may
        // sign at once.
        std::array<std::uint8_t, kAuthSignatureSize> signature{};
        unsigned written = 0;
        if (RSA_size(FRsa.get()) != signature.size() ||
            !RSA_sign(NID_sha1, token.data(), token.size(), signature.data(), &written,
                      FRsa.get()) ||
            written != signature.size())
            throw TAdbError("the adb key could not sign");
        return signature;
    }

    std::string PublicKeyLine() const override { return FPublicKeyLine; }

  private:
    TRsa FRsa;
    std::string FPublicKeyLine;
};

// The key signs, and what it signs checks out with its public half under the
// program's own RSA arithmetic: a file whose numbers do not belong together is
// caught here rather than by a phone's silence.
void SelfCheck(const IAuthKey& authKey, const TRsaPrivateKey& key) {
    std::array<std::uint8_t, kAuthTokenSize> token{};
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    std::array<std::uint8_t, kAuthSignatureSize> signature{};
    try {
        signature = authKey.Sign(token);
    } catch (const TAdbError&) {
        throw TKeyFileError("the adb key cannot sign");
    }
    if (!VerifyTokenSignature(key.n, key.e, token, signature))
        throw TKeyFileError("the adb key's numbers do not belong together");
}

} // namespace

TAuthKeyPtr MakeAuthKey(const TRsaPrivateKey& key, std::string_view userAtHost) {
    if (key.n.size() != kRsaBytes)
        throw TKeyFileError("the adb key is not a 2048-bit RSA key");
    TRsa rsa(RSA_new());
    if (!rsa)
        throw TKeyFileError("out of memory for the adb key");
    TBn n = Number(key.n), e = Number(key.e), d = Number(key.d), p = Number(key.p),
        q = Number(key.q), dp = Number(key.dp), dq = Number(key.dq), qinv = Number(key.qinv);
    if (!RSA_set0_key(rsa.get(), n.get(), e.get(), d.get()))
        throw TKeyFileError("the adb key's numbers cannot be used");
    n.release(), e.release(), d.release();
    if (!RSA_set0_factors(rsa.get(), p.get(), q.get()))
        throw TKeyFileError("the adb key's numbers cannot be used");
    p.release(), q.release();
    if (!RSA_set0_crt_params(rsa.get(), dp.get(), dq.get(), qinv.get()))
        throw TKeyFileError("the adb key's numbers cannot be used");
    dp.release(), dq.release(), qinv.release();
    // BoringSSL signs with the CRT numbers and checks the result against e; a key
    // whose numbers disagree is refused here, before any phone sees it.
    if (!RSA_check_key(rsa.get()))
        throw TKeyFileError("the adb key's numbers do not belong together");
    auto authKey = std::make_shared<TRsaAuthKey>(std::move(rsa), AdbPublicKeyLine(key, userAtHost));
    SelfCheck(*authKey, key);
    return authKey;
}

TRsaPrivateKey GenerateRsaKey() {
    TRsa rsa(RSA_new());
    TBn e(BN_new());
    if (!rsa || !e || !BN_set_word(e.get(), RSA_F4) ||
        !RSA_generate_key_ex(rsa.get(), static_cast<int>(kRsaBytes * 8), e.get(), nullptr))
        throw TKeyFileError("could not make a new RSA key");
    const BIGNUM *n, *pe, *d, *p, *q, *dp, *dq, *qinv;
    RSA_get0_key(rsa.get(), &n, &pe, &d);
    RSA_get0_factors(rsa.get(), &p, &q);
    RSA_get0_crt_params(rsa.get(), &dp, &dq, &qinv);
    TRsaPrivateKey key;
    key.n = Bytes(n);
    key.e = Bytes(pe);
    key.d = Bytes(d);
    key.p = Bytes(p);
    key.q = Bytes(q);
    key.dp = Bytes(dp);
    key.dq = Bytes(dq);
    key.qinv = Bytes(qinv);
    if (key.n.size() != kRsaBytes)
        throw TKeyFileError("a new RSA key came out at the wrong size");
    return key;
}

} // namespace adb
