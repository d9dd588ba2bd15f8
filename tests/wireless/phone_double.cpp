// A phone's wireless debugging on loopback ports, built on Debian's
// android-libboringssl (the BoringSSL Android 13 ships), so the TLS 1.3, SPAKE2,
// HKDF and AES-GCM the host meets are the phone's own. Two ports:
//
// * the pairing port: TLS 1.3 (a self-signed certificate of its own, any client
//   certificate accepted), 64 bytes exported with "adb-label\0", SPAKE2 as bob with
//   the code joined to them, each side writing before reading; then the encrypted
//   peer infos. A client key that arrives intact is added to the paired keys;
//   after --max-failures failed attempts the port is closed, as the phone's
//   pairing dialog ends.
// * the connect port: CNXN in clear, answered by STLS; the host's STLS; TLS 1.3
//   where the client's certificate must carry a paired key (else the handshake
//   fails on our side, which the host sees at its first read); then adbd's protocol
//   inside TLS from tests/doubles/DeviceSession.cpp, starting from the CNXN that
//   came in clear, so installs run as over a cable.
//
// phone_double --pair-port-file F --connect-port-file F [--code 123456]
//   [--guid adb-XXXX-abcdef] [--paired-keys FILE] [--max-failures 20]
//   [--pair-fault none|close-after-spake2|junk|silent] [--connect-in-clear 1]
//   [device double options: --log,
//   --model, --answer, --lifetime ...]
// --connect-in-clear serves the connect port as before Android 11 (no STLS), so a
// host without TLS (Debian's adb) can check what the phone answers inside it.
// Every event goes to --log: "pairing ok <key-comment>", "pairing wrong code",
// "pairing stopped", "tls refused unknown key", then the session's own lines.
#include "../doubles/DeviceSession.h"

#include <openssl/aead.h>
#include <openssl/base64.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;
using device_double::TDropped;

struct TPhoneOptions {
    std::string pairPortFile, connectPortFile, pairedKeys;
    std::string code = "123456";
    std::string guid = "adb-DOUBLE01-Ab3dE6";
    std::string pairFault = "none";
    int maxFailures = 20;
    bool connectInClear = false;
};

TPhoneOptions gPhone;
device_double::TOptions gDevice;
std::unique_ptr<device_double::TLog> gLog;
std::mutex gKeysMutex;

void Log(const std::string& line) {
    gLog->Line(line);
}

int Listen(std::uint16_t& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
        std::perror("listen");
        std::exit(2);
    }
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

void WritePortFile(const std::string& file, std::uint16_t port) {
    const std::string tmp = file + ".tmp";
    std::ofstream(tmp) << port << "\n";
    std::rename(tmp.c_str(), file.c_str());
}

// ---- keys ---------------------------------------------------------------------------

// The modulus in an adb public key line: base64 of the 524-byte blob whose bytes
// 8..263 are n, little-endian.
TBytes ModulusOfKeyLine(const std::string& line) {
    const std::string b64 = line.substr(0, line.find(' '));
    TBytes blob(b64.size());
    size_t size = 0;
    if (!EVP_DecodeBase64(blob.data(), &size, blob.size(),
                          reinterpret_cast<const uint8_t*>(b64.data()), b64.size()) ||
        size != 524)
        return {};
    blob.resize(size);
    return TBytes(blob.rbegin() + (524 - 264), blob.rbegin() + (524 - 8));
}

std::vector<TBytes> PairedModuli() {
    std::lock_guard lock(gKeysMutex);
    std::vector<TBytes> out;
    std::ifstream in(gPhone.pairedKeys);
    for (std::string line; std::getline(in, line);)
        if (TBytes n = ModulusOfKeyLine(line); !n.empty())
            out.push_back(n);
    return out;
}

void AddPairedKey(const std::string& line) {
    std::lock_guard lock(gKeysMutex);
    std::ofstream(gPhone.pairedKeys, std::ios::app) << line << "\n";
}

// ---- TLS ----------------------------------------------------------------------------

bssl::UniquePtr<EVP_PKEY> gKey;
bssl::UniquePtr<X509> gCert;

void MakeIdentity() {
    bssl::UniquePtr<RSA> rsa(RSA_new());
    bssl::UniquePtr<BIGNUM> e(BN_new());
    BN_set_word(e.get(), RSA_F4);
    RSA_generate_key_ex(rsa.get(), 2048, e.get(), nullptr);
    gKey.reset(EVP_PKEY_new());
    EVP_PKEY_assign_RSA(gKey.get(), rsa.release());
    gCert.reset(X509_new());
    X509_set_version(gCert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(gCert.get()), 1);
    X509_gmtime_adj(X509_get_notBefore(gCert.get()), 0);
    X509_gmtime_adj(X509_get_notAfter(gCert.get()), 3600);
    X509_set_pubkey(gCert.get(), gKey.get());
    X509_NAME* name = X509_get_subject_name(gCert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Adb"), -1, -1, 0);
    X509_set_issuer_name(gCert.get(), name);
    X509_sign(gCert.get(), gKey.get(), EVP_sha256());
}

ssl_verify_result_t AcceptAny(SSL*, uint8_t*) {
    return ssl_verify_ok;
}

// adbd's check on the connect port: the client's key must be one it paired with.
ssl_verify_result_t KnownKeyOnly(SSL* ssl, uint8_t*) {
    const STACK_OF(CRYPTO_BUFFER)* chain = SSL_get0_peer_certificates(ssl);
    if (!chain || sk_CRYPTO_BUFFER_num(chain) == 0)
        return ssl_verify_invalid;
    const CRYPTO_BUFFER* leaf = sk_CRYPTO_BUFFER_value(chain, 0);
    const uint8_t* p = CRYPTO_BUFFER_data(leaf);
    bssl::UniquePtr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(CRYPTO_BUFFER_len(leaf))));
    bssl::UniquePtr<EVP_PKEY> key(cert ? X509_get_pubkey(cert.get()) : nullptr);
    const RSA* rsa = key ? EVP_PKEY_get0_RSA(key.get()) : nullptr;
    if (!rsa)
        return ssl_verify_invalid;
    TBytes n(BN_num_bytes(RSA_get0_n(rsa)));
    BN_bn2bin(RSA_get0_n(rsa), n.data());
    for (const TBytes& known : PairedModuli())
        if (known == n)
            return ssl_verify_ok;
    Log("tls refused unknown key");
    return ssl_verify_invalid;
}

bssl::UniquePtr<SSL_CTX> ServerContext(bool knownKeysOnly) {
    bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_use_certificate(ctx.get(), gCert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), gKey.get());
    SSL_CTX_set_custom_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                              knownKeysOnly ? KnownKeyOnly : AcceptAny);
    return ctx;
}

bool ReadAll(SSL* ssl, std::uint8_t* data, std::size_t size) {
    while (size) {
        const int n = SSL_read(ssl, data, static_cast<int>(size));
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(SSL* ssl, const std::uint8_t* data, std::size_t size) {
    return size == 0 || SSL_write(ssl, data, static_cast<int>(size)) == static_cast<int>(size);
}

// ---- pairing ------------------------------------------------------------------------

constexpr char kClient[] = "adb pair client"; // sizeof includes the NUL, as adbd's
constexpr char kServer[] = "adb pair server";
constexpr char kInfo[] = "adb pairing_auth aes-128-gcm key";

bool WritePacket(SSL* ssl, std::uint8_t type, const TBytes& payload) {
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    TBytes p = {1,
                type,
                static_cast<std::uint8_t>(n >> 24),
                static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n)};
    p.insert(p.end(), payload.begin(), payload.end());
    return WriteAll(ssl, p.data(), p.size());
}

bool ReadPacket(SSL* ssl, std::uint8_t type, TBytes& payload) {
    std::uint8_t h[6];
    if (!ReadAll(ssl, h, sizeof h))
        return false;
    const std::uint32_t n =
        std::uint32_t{h[2]} << 24 | std::uint32_t{h[3]} << 16 | std::uint32_t{h[4]} << 8 | h[5];
    if (h[0] != 1 || h[1] != type || n == 0 || n > 16384) {
        Log("pairing bad header");
        return false;
    }
    payload.resize(n);
    return ReadAll(ssl, payload.data(), n);
}

std::array<std::uint8_t, 12> Nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i)
        nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

// One pairing attempt; true when the host's key arrived and was stored.
bool PairOnce(int fd, SSL_CTX* ctx) {
    bssl::UniquePtr<SSL> ssl(SSL_new(ctx));
    SSL_set_fd(ssl.get(), fd);
    if (gPhone.pairFault == "junk") {
        const char junk[] = "SSH-2.0-OpenSSH_9.2\r\n";
        (void)!::write(fd, junk, sizeof junk - 1);
        Log("pairing sent junk");
        // Like any other service, it reads what the client says before it gives up.
        std::uint8_t sink[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 500) > 0 && ::read(fd, sink, sizeof sink) > 0) {
        }
        return false;
    }
    if (SSL_accept(ssl.get()) != 1) {
        Log("pairing tls handshake failed");
        return false;
    }
    std::uint8_t exported[64];
    static const char kLabel[] = "adb-label";
    SSL_export_keying_material(ssl.get(), exported, sizeof exported, kLabel, sizeof kLabel, nullptr,
                               0, 0);
    TBytes password(gPhone.code.begin(), gPhone.code.end());
    password.insert(password.end(), exported, exported + sizeof exported);

    bssl::UniquePtr<SPAKE2_CTX> spake(
        SPAKE2_CTX_new(spake2_role_bob, reinterpret_cast<const uint8_t*>(kServer), sizeof kServer,
                       reinterpret_cast<const uint8_t*>(kClient), sizeof kClient));
    TBytes ours(SPAKE2_MAX_MSG_SIZE);
    size_t oursSize = 0;
    SPAKE2_generate_msg(spake.get(), ours.data(), &oursSize, ours.size(), password.data(),
                        password.size());
    ours.resize(oursSize);
    TBytes theirs;
    if (!WritePacket(ssl.get(), 0, ours) || !ReadPacket(ssl.get(), 0, theirs))
        return false;
    if (gPhone.pairFault == "close-after-spake2") {
        Log("pairing closed mid-handshake");
        return false;
    }
    std::uint8_t key[SPAKE2_MAX_KEY_SIZE];
    size_t keySize = 0;
    if (!SPAKE2_process_msg(spake.get(), key, &keySize, sizeof key, theirs.data(), theirs.size())) {
        Log("pairing bad spake2 message");
        return false;
    }
    std::uint8_t aesKey[16];
    HKDF(aesKey, sizeof aesKey, EVP_sha256(), key, keySize, nullptr, 0,
         reinterpret_cast<const uint8_t*>(kInfo), sizeof kInfo - 1);
    bssl::ScopedEVP_AEAD_CTX aead;
    EVP_AEAD_CTX_init(aead.get(), EVP_aead_aes_128_gcm(), aesKey, sizeof aesKey,
                      EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr);

    TBytes info(8192, 0);
    info[0] = 1; // the device's GUID
    std::memcpy(info.data() + 1, gPhone.guid.data(), gPhone.guid.size());
    TBytes sealed(info.size() + 16);
    size_t sealedSize = 0;
    const auto nonce0 = Nonce(0);
    EVP_AEAD_CTX_seal(aead.get(), sealed.data(), &sealedSize, sealed.size(), nonce0.data(),
                      nonce0.size(), info.data(), info.size(), nullptr, 0);
    sealed.resize(sealedSize);
    TBytes hostInfo;
    if (!WritePacket(ssl.get(), 1, sealed) || !ReadPacket(ssl.get(), 1, hostInfo))
        return false;
    TBytes plain(hostInfo.size());
    size_t plainSize = 0;
    if (!EVP_AEAD_CTX_open(aead.get(), plain.data(), &plainSize, plain.size(), nonce0.data(),
                           nonce0.size(), hostInfo.data(), hostInfo.size(), nullptr, 0) ||
        plainSize != 8192 || plain[0] != 0) {
        Log("pairing wrong code");
        return false;
    }
    const std::string line(reinterpret_cast<const char*>(plain.data() + 1),
                           strnlen(reinterpret_cast<const char*>(plain.data() + 1), 8191));
    if (ModulusOfKeyLine(line).size() != 256) {
        Log("pairing bad public key");
        return false;
    }
    AddPairedKey(line);
    Log("pairing ok" + line.substr(line.find(' ')));
    return true;
}

void PairingServer(int listener) {
    bssl::UniquePtr<SSL_CTX> ctx = ServerContext(false);
    int failures = 0;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (gPhone.pairFault == "silent") {
            Log("pairing silent");
            std::this_thread::sleep_for(std::chrono::seconds(30));
            ::close(fd);
            continue;
        }
        const bool ok = PairOnce(fd, ctx.get());
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        if (!ok && ++failures >= gPhone.maxFailures) {
            Log("pairing stopped");
            ::close(listener); // the dialog is gone: nothing listens any more
            return;
        }
    }
}

// ---- connecting ---------------------------------------------------------------------

// adbd's protocol over TLS; the CNXN that came in clear is read first.
class TTlsLink final : public device_double::ILink {
  public:
    TTlsLink(SSL* ssl, TBytes firstPacket) : FSsl(ssl), FPending(std::move(firstPacket)) {}
    void RecvAll(std::uint8_t* data, std::size_t size) override {
        while (size && FPendingPos < FPending.size()) {
            *data++ = FPending[FPendingPos++];
            --size;
        }
        if (size && !ReadAll(FSsl, data, size))
            throw TDropped{};
    }
    void SendAll(const std::uint8_t* data, std::size_t size) override {
        if (!WriteAll(FSsl, data, size))
            throw TDropped{};
    }

  private:
    SSL* FSsl;
    TBytes FPending;
    std::size_t FPendingPos = 0;
};

bool ReadRaw(int fd, std::uint8_t* data, std::size_t size);

// The connection in clear, after its first packet was read here.
class TClearLink final : public device_double::ILink {
  public:
    TClearLink(int fd, TBytes firstPacket) : FFd(fd), FPending(std::move(firstPacket)) {}
    void RecvAll(std::uint8_t* data, std::size_t size) override {
        while (size && FPendingPos < FPending.size()) {
            *data++ = FPending[FPendingPos++];
            --size;
        }
        if (size && !ReadRaw(FFd, data, size))
            throw TDropped{};
    }
    void SendAll(const std::uint8_t* data, std::size_t size) override {
        while (size) {
            const ssize_t n = ::write(FFd, data, size);
            if (n <= 0)
                throw TDropped{};
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

  private:
    int FFd;
    TBytes FPending;
    std::size_t FPendingPos = 0;
};

bool ReadRaw(int fd, std::uint8_t* data, std::size_t size) {
    while (size) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void ServeConnect(int fd, SSL_CTX* ctx) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    TBytes cnxn(24);
    if (!ReadRaw(fd, cnxn.data(), 24) || Le32(cnxn.data()) != 0x4e584e43) {
        Log("connect expected CNXN in clear");
        ::close(fd);
        return;
    }
    const std::uint32_t length = Le32(cnxn.data() + 12);
    if (length > 4096) {
        ::close(fd);
        return;
    }
    cnxn.resize(24 + length);
    if (!ReadRaw(fd, cnxn.data() + 24, length)) {
        ::close(fd);
        return;
    }
    if (gPhone.connectInClear) {
        Log("connect in clear");
        TClearLink link(fd, cnxn);
        device_double::RunSession(link, gDevice, *gLog);
        ::close(fd);
        return;
    }
    // STLS, version 0x01000000, no payload.
    const std::uint32_t stls = 0x534c5453;
    std::uint8_t h[24] = {};
    const std::uint32_t words[6] = {stls, 0x01000000, 0, 0, 0, stls ^ 0xffffffffu};
    for (int w = 0; w < 6; ++w)
        for (int i = 0; i < 4; ++i)
            h[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    (void)!::write(fd, h, sizeof h);
    std::uint8_t reply[24];
    if (!ReadRaw(fd, reply, 24) || Le32(reply) != stls) {
        Log("connect expected STLS from the host");
        ::close(fd);
        return;
    }
    Log("connect stls");
    bssl::UniquePtr<SSL> ssl(SSL_new(ctx));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        Log("connect tls handshake failed");
        ::close(fd);
        return;
    }
    Log(std::string("connect tls ok ") +
        SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl.get())));
    TTlsLink link(ssl.get(), cnxn);
    device_double::RunSession(link, gDevice, *gLog);
    SSL_shutdown(ssl.get());
    ::close(fd);
}

void ConnectServer(int listener) {
    bssl::UniquePtr<SSL_CTX> ctx = ServerContext(true);
    SSL_CTX* shared = ctx.release(); // lives as long as the process
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::thread(ServeConnect, fd, shared).detach();
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc), rest;
    std::string error;
    if (!device_double::ParseOptions(args, gDevice, rest, error)) {
        std::fprintf(stderr, "phone_double: %s\n", error.c_str());
        return 2;
    }
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        const std::string& a = rest[i];
        const std::string& v = rest[i + 1];
        if (a == "--pair-port-file")
            gPhone.pairPortFile = v;
        else if (a == "--connect-port-file")
            gPhone.connectPortFile = v;
        else if (a == "--paired-keys")
            gPhone.pairedKeys = v;
        else if (a == "--code")
            gPhone.code = v;
        else if (a == "--guid")
            gPhone.guid = v;
        else if (a == "--pair-fault")
            gPhone.pairFault = v;
        else if (a == "--max-failures")
            gPhone.maxFailures = std::atoi(v.c_str());
        else if (a == "--connect-in-clear")
            gPhone.connectInClear = v == "1";
        else {
            std::fprintf(stderr, "phone_double: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (gPhone.pairPortFile.empty() || gPhone.connectPortFile.empty() ||
        gPhone.pairedKeys.empty()) {
        std::fprintf(stderr, "phone_double: --pair-port-file, --connect-port-file and "
                             "--paired-keys are required\n");
        return 2;
    }
    gLog = std::make_unique<device_double::TLog>(gDevice.logFile);
    MakeIdentity();
    std::uint16_t pairPort = 0, connectPort = 0;
    const int pairListener = Listen(pairPort);
    const int connectListener = Listen(connectPort);
    std::thread(PairingServer, pairListener).detach();
    std::thread(ConnectServer, connectListener).detach();
    WritePortFile(gPhone.pairPortFile, pairPort);
    WritePortFile(gPhone.connectPortFile, connectPort);
    std::this_thread::sleep_for(std::chrono::seconds(gDevice.lifetime));
    return 0;
}
