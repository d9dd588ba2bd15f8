#include "adb/wireless/Pair.h"

#include "adb/Packet.h"
#include "adb/Pairing.h"

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/mem.h>

#include <memory>

namespace adb::wireless {
namespace {

using pairing::TBytes;

// SPAKE2 as adbd runs it (we are alice) and the AES-128-GCM cipher keyed from it.
class TSpake2Auth final : public pairing::IPairingAuth {
  public:
    explicit TSpake2Auth(TBytes password) : FPassword(std::move(password)) {
        FSpake.reset(SPAKE2_CTX_new(spake2_role_alice,
                                    reinterpret_cast<const uint8_t*>(pairing::kClientName.data()),
                                    pairing::kClientName.size(),
                                    reinterpret_cast<const uint8_t*>(pairing::kServerName.data()),
                                    pairing::kServerName.size()));
        if (!FSpake)
            throw pairing::TPairingError(pairing::TPairingFailure::CannotStart,
                                         "SPAKE2 could not start");
    }
    ~TSpake2Auth() override {
        OPENSSL_cleanse(FPassword.data(), FPassword.size());
        if (FAeadReady)
            EVP_AEAD_CTX_cleanup(&FAead);
    }

    TBytes OurMessage() override {
        TBytes msg(SPAKE2_MAX_MSG_SIZE);
        size_t size = 0;
        if (!SPAKE2_generate_msg(FSpake.get(), msg.data(), &size, msg.size(), FPassword.data(),
                                 FPassword.size()))
            throw pairing::TPairingError(pairing::TPairingFailure::CannotStart,
                                         "SPAKE2 could not start");
        msg.resize(size);
        return msg;
    }

    bool ProcessTheirMessage(std::span<const std::uint8_t> message) override {
        std::uint8_t key[SPAKE2_MAX_KEY_SIZE];
        size_t keySize = 0;
        if (!SPAKE2_process_msg(FSpake.get(), key, &keySize, sizeof key, message.data(),
                                message.size()))
            return false;
        std::uint8_t aesKey[16];
        const bool derived = HKDF(aesKey, sizeof aesKey, EVP_sha256(), key, keySize, nullptr, 0,
                                  reinterpret_cast<const uint8_t*>(pairing::kHkdfInfo.data()),
                                  pairing::kHkdfInfo.size());
        OPENSSL_cleanse(key, sizeof key);
        if (!derived)
            return false;
        FAeadReady = EVP_AEAD_CTX_init(&FAead, EVP_aead_aes_128_gcm(), aesKey, sizeof aesKey,
                                       EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr) == 1;
        OPENSSL_cleanse(aesKey, sizeof aesKey);
        return FAeadReady;
    }

    TBytes Encrypt(std::span<const std::uint8_t> plain) override {
        const auto nonce = pairing::Nonce(FSent++);
        TBytes out(plain.size() + EVP_AEAD_max_overhead(EVP_aead_aes_128_gcm()));
        size_t size = 0;
        if (!FAeadReady || !EVP_AEAD_CTX_seal(&FAead, out.data(), &size, out.size(), nonce.data(),
                                              nonce.size(), plain.data(), plain.size(), nullptr, 0))
            throw pairing::TPairingError(pairing::TPairingFailure::CannotSeal,
                                         "the peer info could not be encrypted");
        out.resize(size);
        return out;
    }

    std::optional<TBytes> Decrypt(std::span<const std::uint8_t> sealed) override {
        const auto nonce = pairing::Nonce(FReceived++);
        TBytes out(sealed.size());
        size_t size = 0;
        if (!FAeadReady ||
            !EVP_AEAD_CTX_open(&FAead, out.data(), &size, out.size(), nonce.data(), nonce.size(),
                               sealed.data(), sealed.size(), nullptr, 0))
            return std::nullopt;
        out.resize(size);
        return out;
    }

  private:
    struct TFreeSpake {
        void operator()(SPAKE2_CTX* c) const { SPAKE2_CTX_free(c); }
    };
    std::unique_ptr<SPAKE2_CTX, TFreeSpake> FSpake;
    TBytes FPassword;
    EVP_AEAD_CTX FAead{};
    bool FAeadReady = false;
    std::uint64_t FSent = 0, FReceived = 0;
};

} // namespace

std::string PairWithPhone(TTransportPtr tcp, const TTlsIdentity& identity,
                          std::string_view publicKeyLine, std::string_view code,
                          TDuration timeout) {
    std::unique_ptr<TTlsTransport> tls;
    try {
        tls = std::make_unique<TTlsTransport>(std::move(tcp), identity, timeout);
    } catch (const TClosedError&) {
        throw pairing::TPairingError(pairing::TPairingFailure::Closed,
                                     "the phone closed the connection");
    } catch (const TTimeoutError&) {
        throw;
    } catch (const TAdbError&) {
        // Not TLS 1.3 at all: some other service listens there.
        throw pairing::TPairingError(pairing::TPairingFailure::NotPairingPort,
                                     "not the pairing protocol");
    }
    TBytes exported = tls->ExportKeyingMaterial(pairing::kExportLabel, pairing::kExportedKeySize);
    TSpake2Auth auth(pairing::Spake2Password(code, exported));
    OPENSSL_cleanse(exported.data(), exported.size());
    const std::string guid = pairing::RunClient(*tls, auth, publicKeyLine, timeout);
    tls->Close();
    return guid;
}

std::string PairAt(std::uint32_t ipv4, std::uint16_t port, const TTlsIdentity& identity,
                   std::string_view publicKeyLine, std::string_view code, TDuration timeout) {
    TTransportPtr tcp;
    try {
        tcp = ConnectIpv4(ipv4, port, timeout);
    } catch (const TAdbError&) {
        throw pairing::TPairingError(pairing::TPairingFailure::NoPairingPort,
                                     "nothing listens at the pairing port");
    }
    return PairWithPhone(std::move(tcp), identity, publicKeyLine, code, timeout);
}

std::function<TTransportPtr(TTransportPtr)> TlsUpgrade(const TTlsIdentity& identity,
                                                       TDuration timeout) {
    return [&identity, timeout](TTransportPtr clear) -> TTransportPtr {
        // STLS back, in clear, with the version the phone offered.
        const auto header = EncodeHeader(kCmdStls, kVersionChecksum, 0, {}, true);
        clear->Write(header, timeout);
        auto tls = std::make_unique<TTlsTransport>(std::move(clear), identity, timeout);
        tls->ReportRefusalAsNotTrusted();
        return tls;
    };
}

} // namespace adb::wireless
