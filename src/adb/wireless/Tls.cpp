#include "adb/wireless/Tls.h"

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace adb::wireless {

TNotTrustedError::TNotTrustedError() : TAdbError(std::string(kNotTrustedText)) {}

namespace {

template <typename T, void (*Free)(T*)> struct TFree {
    void operator()(T* p) const { Free(p); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TSslCtx = std::unique_ptr<SSL_CTX, TFree<SSL_CTX, SSL_CTX_free>>;
using TSsl = std::unique_ptr<SSL, TFree<SSL, SSL_free>>;

std::string LastSslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return "unknown";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

// Any certificate is accepted: the code (pairing) or the phone's list of keys
// (connecting) is what authenticates.
ssl_verify_result_t AcceptAny(SSL*, uint8_t*) {
    return ssl_verify_ok;
}

void AddExtension(X509* cert, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, nullptr, nid, value);
    if (!ext)
        throw TAdbError("cannot make the certificate: " + LastSslError());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

} // namespace

struct TTlsIdentity::TImpl {
    TPkey key;
    TX509 cert;
    TSslCtx ctx;
};

TTlsIdentity::TTlsIdentity(const TRsaPrivateKey& rsa) : FImpl(std::make_unique<TImpl>()) {
    TBytes der = EncodePrivateKeyDer(rsa);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    FImpl->key.reset(EVP_parse_private_key(&cbs));
    OPENSSL_cleanse(der.data(), der.size());
    if (!FImpl->key)
        throw TAdbError("the adb key cannot be used for TLS: " + LastSslError());

    // As adb makes it: v3, serial 1, C=US O=Android CN=Adb as subject and issuer,
    // ten years, a CA's key usages, SHA-256 with RSA.
    FImpl->cert.reset(X509_new());
    X509* cert = FImpl->cert.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_get_notBefore(cert), 0);
    X509_gmtime_adj(X509_get_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert, FImpl->key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    for (auto [field, value] : {std::pair{"C", "US"}, {"O", "Android"}, {"CN", "Adb"}})
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    if (!X509_sign(cert, FImpl->key.get(), EVP_sha256()))
        throw TAdbError("cannot sign the certificate: " + LastSslError());

    FImpl->ctx.reset(SSL_CTX_new(TLS_method()));
    SSL_CTX* ctx = FImpl->ctx.get();
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) ||
        !SSL_CTX_use_certificate(ctx, cert) || !SSL_CTX_use_PrivateKey(ctx, FImpl->key.get()))
        throw TAdbError("cannot set up TLS: " + LastSslError());
    SSL_CTX_set_custom_verify(ctx, SSL_VERIFY_PEER, AcceptAny);
}

TTlsIdentity::~TTlsIdentity() = default;

std::vector<std::uint8_t> TTlsIdentity::CertificateDer() const {
    uint8_t* out = nullptr;
    const int n = i2d_X509(FImpl->cert.get(), &out);
    std::vector<std::uint8_t> der(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

// TLS 1.3 carries at most 16 KiB of plaintext in a record.
constexpr std::size_t kRecordPlain = 16384;
// What is encrypted goes to the phone every few records, so the phone decrypts the
// first while the next are encrypted here.
constexpr std::size_t kFlushEvery = 4 * kRecordPlain;

// The TLS engine reads and writes through a BIO of our own over two buffers; this
// class moves their bytes to and from the inner transport, so TLS runs over any
// ITransport (Winsock, POSIX, a test's). BoringSSL's memory BIO would move the
// rest of its buffer down at every read and clear its whole buffer at every reset.
struct TTlsTransport::TImpl {
    TTransportPtr inner;
    TSsl ssl;
    // From the phone, not yet taken by TLS: [inPos, inEnd).
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(256 * 1024);
    std::size_t inPos = 0, inEnd = 0;
    std::vector<std::uint8_t> out; // written by TLS, not yet sent

    static int BioRead(BIO* bio, char* data, int size) {
        auto* self = static_cast<TImpl*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        const std::size_t have = self->inEnd - self->inPos;
        if (have == 0) {
            BIO_set_retry_read(bio);
            return -1;
        }
        const std::size_t n = std::min(have, static_cast<std::size_t>(size));
        std::memcpy(data, self->in.data() + self->inPos, n);
        self->inPos += n;
        return static_cast<int>(n);
    }
    static int BioWrite(BIO* bio, const char* data, int size) {
        auto* self = static_cast<TImpl*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        self->out.insert(self->out.end(), bytes, bytes + size);
        return size;
    }
    static long BioCtrl(BIO*, int command, long, void*) {
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }
    static const BIO_METHOD* Method() {
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(0, "adb tls");
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_ctrl(m, BioCtrl);
            return m;
        }();
        return method;
    }

    // Everything TLS has written goes to the phone in one write.
    void Flush(TDuration timeout) {
        if (out.empty())
            return;
        inner->Write(out, timeout);
        out.clear();
    }
    // Feeds what the phone sent; false at the end of its stream.
    bool Fill(TDuration timeout) {
        if (inPos == inEnd) {
            inPos = inEnd = 0;
        } else if (inEnd == in.size()) {
            std::memmove(in.data(), in.data() + inPos, inEnd - inPos);
            inEnd -= inPos;
            inPos = 0;
        }
        const std::size_t n = inner->ReadSome(std::span(in).subspan(inEnd), timeout);
        inEnd += n;
        return n != 0;
    }

    // Full records, sent every kFlushEvery bytes; the last ones stay for the caller's
    // Flush when flush is false.
    void WriteRecords(std::span<const std::uint8_t> data, TDuration timeout, bool flush);
};

TTlsTransport::TTlsTransport(TTransportPtr inner, const TTlsIdentity& identity, TDuration timeout)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->inner = std::move(inner);
    FImpl->ssl.reset(SSL_new(identity.Impl().ctx.get()));
    if (!FImpl->ssl)
        throw TAdbError("cannot set up TLS: " + LastSslError());
    BIO* bio = BIO_new(TImpl::Method());
    if (!bio)
        throw TAdbError("cannot set up TLS: " + LastSslError());
    BIO_set_data(bio, FImpl.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(FImpl->ssl.get(), bio, bio); // one BIO both ways: the SSL holds it once
    SSL_set_connect_state(FImpl->ssl.get());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int r = SSL_do_handshake(FImpl->ssl.get());
        FImpl->Flush(timeout);
        if (r == 1)
            break;
        const int err = SSL_get_error(FImpl->ssl.get(), r);
        if (err != SSL_ERROR_WANT_READ)
            throw TAdbError("TLS handshake failed: " + LastSslError());
        const auto left =
            std::chrono::duration_cast<TDuration>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw TTimeoutError("TLS handshake timed out");
        if (!FImpl->Fill(left))
            throw TClosedError("the phone closed the connection during the TLS handshake");
    }
}

TTlsTransport::~TTlsTransport() = default;

void TTlsTransport::TImpl::WriteRecords(std::span<const std::uint8_t> data, TDuration timeout,
                                        bool flush) {
    std::size_t done = 0;
    while (done < data.size()) {
        const int chunk = static_cast<int>(std::min(data.size() - done, kRecordPlain));
        const int r = SSL_write(ssl.get(), data.data() + done, chunk);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            if (out.size() >= kFlushEvery)
                Flush(timeout);
            continue;
        }
        Flush(timeout);
        const int err = SSL_get_error(ssl.get(), r);
        if (err == SSL_ERROR_WANT_READ) {
            if (!Fill(timeout))
                throw TClosedError("the phone closed the connection");
            continue;
        }
        throw TClosedError("TLS write failed: " + LastSslError());
    }
    if (flush)
        Flush(timeout);
}

void TTlsTransport::Write(std::span<const std::uint8_t> data, TDuration timeout) {
    FImpl->WriteRecords(data, timeout, true);
}

void TTlsTransport::WritePacket(std::span<const std::uint8_t> header,
                                std::span<const std::uint8_t> payload, TDuration timeout) {
    // The header rides in the first record with the payload's start, so every record
    // is full and only one record's worth is copied.
    std::array<std::uint8_t, kRecordPlain> first;
    const std::size_t head = std::min(header.size(), first.size());
    const std::size_t start = std::min(payload.size(), first.size() - head);
    std::memcpy(first.data(), header.data(), head);
    if (start)
        std::memcpy(first.data() + head, payload.data(), start);
    FImpl->WriteRecords(std::span(first).first(head + start), timeout, false);
    FImpl->WriteRecords(payload.subspan(start), timeout, true);
}

std::size_t TTlsTransport::ReadSome(std::span<std::uint8_t> data, TDuration timeout) {
    for (;;) {
        const int r = SSL_read(FImpl->ssl.get(), data.data(),
                               static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (r > 0) {
            FReadAnything = true;
            return static_cast<std::size_t>(r);
        }
        const int err = SSL_get_error(FImpl->ssl.get(), r);
        FImpl->Flush(timeout); // post-handshake messages (tickets, key updates) may answer
        if (err == SSL_ERROR_WANT_READ) {
            bool more = false;
            try {
                more = FImpl->Fill(timeout);
            } catch (const TClosedError&) {
                if (FRefusalIsDistrust && !FReadAnything)
                    throw TNotTrustedError();
                throw;
            }
            if (more)
                continue;
            if (FRefusalIsDistrust && !FReadAnything)
                throw TNotTrustedError();
            return 0;
        }
        if (err == SSL_ERROR_ZERO_RETURN) {
            if (FRefusalIsDistrust && !FReadAnything)
                throw TNotTrustedError();
            return 0;
        }
        if (FRefusalIsDistrust && !FReadAnything)
            throw TNotTrustedError();
        throw TClosedError("TLS read failed: " + LastSslError());
    }
}

void TTlsTransport::Close() {
    if (FImpl->inner)
        FImpl->inner->Close();
}

std::string TTlsTransport::Describe() const {
    return FImpl->inner->Describe();
}

std::vector<std::uint8_t> TTlsTransport::ExportKeyingMaterial(std::string_view label,
                                                              std::size_t size) {
    std::vector<std::uint8_t> out(size);
    if (!SSL_export_keying_material(FImpl->ssl.get(), out.data(), out.size(), label.data(),
                                    label.size(), nullptr, 0, 0))
        throw TAdbError("TLS key export failed: " + LastSslError());
    return out;
}

} // namespace adb::wireless
