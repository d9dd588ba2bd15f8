#pragma once
// TLS 1.3 for wireless debugging, as adb and adbd speak it: the host shows a
// self-signed certificate made from its adb key and accepts whatever certificate
// the phone shows (on the pairing port the code authenticates; on the connect port
// the phone checks our key against the ones it paired with). BoringSSL, the
// library the phone itself runs; nothing of it shows in this header.
#include "adb/AdbKeyFormat.h"
#include "adb/Transport.h"

#include <memory>
#include <span>
#include <string_view>

namespace adb::wireless {

// The phone ended the connection right after a handshake that looked complete: in
// TLS 1.3 that is how adbd refuses a certificate whose key it no longer has. The
// window words it for the user (app/Wireless.h).
class TNotTrustedError : public TAdbError {
  public:
    TNotTrustedError();
};

// The host's certificate and key, made once from the adb key.
class TTlsIdentity {
  public:
    explicit TTlsIdentity(const TRsaPrivateKey& key);
    ~TTlsIdentity();
    TTlsIdentity(const TTlsIdentity&) = delete;
    TTlsIdentity& operator=(const TTlsIdentity&) = delete;

    // The certificate's DER (for tests: subject, validity, extensions, key).
    std::vector<std::uint8_t> CertificateDer() const;

    struct TImpl;
    const TImpl& Impl() const { return *FImpl; }

  private:
    std::unique_ptr<TImpl> FImpl;
};

// A TLS client over `inner` (a TCP connection to the phone), handshake done in the
// constructor. Reads and writes go through TLS; Close closes `inner`.
class TTlsTransport final : public ITransport {
  public:
    // Throws TAdbError when the handshake fails, TTimeoutError/TClosedError from `inner`.
    TTlsTransport(TTransportPtr inner, const TTlsIdentity& identity, TDuration timeout);
    ~TTlsTransport() override;

    void Write(std::span<const std::uint8_t> data, TDuration timeout) override;
    std::size_t ReadSome(std::span<std::uint8_t> data, TDuration timeout) override;
    void WritePacket(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload,
                     TDuration timeout) override;
    void Close() override;
    std::string Describe() const override;

    // RFC 5705/8446 exporter, no context.
    std::vector<std::uint8_t> ExportKeyingMaterial(std::string_view label, std::size_t size);

    // Reads after a refused certificate throw TNotTrustedError (connect port only;
    // on the pairing port a closed connection means something else).
    void ReportRefusalAsNotTrusted() { FRefusalIsDistrust = true; }

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    bool FRefusalIsDistrust = false;
    bool FReadAnything = false;
};

} // namespace adb::wireless
