#include "adb/AdbKeyFormat.h"

#include "adb/Base64.h"
#include "adb/RsaMath.h"

#include <algorithm>

namespace adb {

namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;

// 1.2.840.113549.1.1.1, rsaEncryption
constexpr std::uint8_t kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// DigestInfo prefix for SHA-1 (RFC 8017, section 9.2 note 1).
constexpr std::uint8_t kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                            0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

constexpr std::string_view kPkcs8Begin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPkcs8End = "-----END PRIVATE KEY-----";
constexpr std::string_view kPkcs1Begin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kPkcs1End = "-----END RSA PRIVATE KEY-----";

void SecureWipe(TBytes& bytes) {
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes.clear();
}

// Reads DER one element at a time, within the bounds of its buffer. Only the
// definite, at most four-byte lengths that a key file can need are accepted.
class TDerReader {
  public:
    explicit TDerReader(std::span<const std::uint8_t> data) : FData(data) {}

    bool AtEnd() const { return FPos == FData.size(); }

    std::uint8_t PeekTag() const {
        if (AtEnd())
            throw EKeyFormat("the key ends too early");
        return FData[FPos];
    }

    std::span<const std::uint8_t> Read(std::uint8_t tag) {
        if (PeekTag() != tag)
            throw EKeyFormat("the key is not in the expected form");
        ++FPos;
        const std::size_t length = ReadLength();
        if (length > FData.size() - FPos)
            throw EKeyFormat("the key ends too early");
        const auto contents = FData.subspan(FPos, length);
        FPos += length;
        return contents;
    }

    // A non-negative INTEGER, without its leading zero bytes.
    std::span<const std::uint8_t> ReadUnsignedSpan() {
        auto v = Read(kTagInteger);
        if (v.empty() || (v[0] & 0x80))
            throw EKeyFormat("the key holds a negative or empty number");
        while (!v.empty() && v[0] == 0)
            v = v.subspan(1);
        return v;
    }

    TBytes ReadUnsigned() {
        const auto v = ReadUnsignedSpan();
        return TBytes(v.begin(), v.end());
    }

    std::uint32_t ReadSmall() {
        const auto v = ReadUnsignedSpan();
        if (v.size() > 4)
            throw EKeyFormat("the key holds an unexpected version");
        std::uint32_t r = 0;
        for (auto b : v)
            r = (r << 8) | b;
        return r;
    }

  private:
    std::size_t ReadLength() {
        if (AtEnd())
            throw EKeyFormat("the key ends too early");
        const std::uint8_t first = FData[FPos++];
        if (first < 0x80)
            return first;
        const int count = first & 0x7F;
        if (count == 0 || count > 4)
            throw EKeyFormat("the key uses an unsupported length");
        std::size_t length = 0;
        for (int i = 0; i < count; ++i) {
            if (AtEnd())
                throw EKeyFormat("the key ends too early");
            length = (length << 8) | FData[FPos++];
        }
        return length;
    }

    std::span<const std::uint8_t> FData;
    std::size_t FPos = 0;
};

void AppendLength(TBytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t v = length; v; v >>= 8)
        digits[count++] = static_cast<std::uint8_t>(v);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count)
        out.push_back(digits[--count]);
}

void AppendElement(TBytes& out, std::uint8_t tag, std::span<const std::uint8_t> contents) {
    out.push_back(tag);
    AppendLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
}

// DER INTEGER of a non-negative number given big-endian (leading zeros allowed).
void AppendUnsigned(TBytes& out, std::span<const std::uint8_t> value) {
    while (!value.empty() && value[0] == 0)
        value = value.subspan(1);
    TBytes contents;
    if (value.empty() || (value[0] & 0x80))
        contents.push_back(0);
    contents.insert(contents.end(), value.begin(), value.end());
    AppendElement(out, kTagInteger, contents);
    SecureWipe(contents);
}

TRsaPrivateKey ParseRsaPrivateKey(std::span<const std::uint8_t> der) {
    TDerReader outer(der);
    TDerReader seq(outer.Read(kTagSequence));
    if (seq.ReadSmall() != 0)
        throw EKeyFormat("the key is not a two-prime RSA key");
    TRsaPrivateKey key;
    key.n = seq.ReadUnsigned();
    key.e = seq.ReadUnsigned();
    key.d = seq.ReadUnsigned();
    key.p = seq.ReadUnsigned();
    key.q = seq.ReadUnsigned();
    key.dp = seq.ReadUnsigned();
    key.dq = seq.ReadUnsigned();
    key.qinv = seq.ReadUnsigned();
    if (!seq.AtEnd())
        throw EKeyFormat("the key holds more than an RSA key");
    return key;
}

TRsaPrivateKey ParsePkcs8(std::span<const std::uint8_t> der) {
    TDerReader outer(der);
    TDerReader info(outer.Read(kTagSequence));
    const std::uint32_t version = info.ReadSmall();
    if (version > 1)
        throw EKeyFormat("the key file has an unknown version");
    TDerReader algorithm(info.Read(kTagSequence));
    const auto oid = algorithm.Read(kTagOid);
    if (!std::equal(oid.begin(), oid.end(), std::begin(kRsaEncryptionOid),
                    std::end(kRsaEncryptionOid)))
        throw EKeyFormat("the key is not an RSA key");
    // The parameters are NULL for rsaEncryption; nothing else may follow.
    if (!algorithm.AtEnd())
        algorithm.Read(kTagNull);
    if (!algorithm.AtEnd())
        throw EKeyFormat("the key is not in the expected form");
    // Optional attributes and the public key of version 1 after this are not needed.
    return ParseRsaPrivateKey(info.Read(kTagOctetString));
}

// The body between a BEGIN and an END line, decoded.
TBytes PemBody(std::string_view pem, std::string_view begin, std::string_view end) {
    const auto from = pem.find(begin);
    if (from == std::string_view::npos)
        return {};
    const auto bodyStart = from + begin.size();
    const auto to = pem.find(end, bodyStart);
    if (to == std::string_view::npos)
        throw EKeyFormat("the key file is cut short");
    auto decoded = Base64Decode(pem.substr(bodyStart, to - bodyStart));
    if (!decoded || decoded->empty())
        throw EKeyFormat("the key file is not valid base64");
    return std::move(*decoded);
}

void CheckAdbKey(const TRsaPrivateKey& key) {
    if (key.n.size() != kRsaBytes)
        throw EKeyFormat("the key is not a 2048-bit RSA key");
    if (key.e.empty() || key.e.size() > 4)
        throw EKeyFormat("the key has an unusable public exponent");
    if (key.d.empty() || key.d.size() > kRsaBytes || key.p.empty() || key.q.empty() ||
        key.p.size() > kRsaBytes || key.q.size() > kRsaBytes || key.dp.size() > key.p.size() ||
        key.dq.size() > key.q.size() || key.qinv.size() > key.p.size())
        throw EKeyFormat("the key's private numbers do not fit its size");
    if (!KeyNumbersAgree(key))
        throw EKeyFormat("the key's numbers do not belong together");
}

std::uint32_t ExponentValue(std::span<const std::uint8_t> e) {
    std::uint32_t v = 0;
    for (auto b : e)
        v = (v << 8) | b;
    return v;
}

void PutLe32(TBytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

void TRsaPrivateKey::Wipe() {
    for (TBytes* part : {&n, &e, &d, &p, &q, &dp, &dq, &qinv})
        SecureWipe(*part);
}

TRsaPrivateKey ParsePrivateKeyPem(std::string_view pem) {
    TRsaPrivateKey key;
    if (TBytes der = PemBody(pem, kPkcs8Begin, kPkcs8End); !der.empty()) {
        key = ParsePkcs8(der);
        SecureWipe(der);
    } else if (der = PemBody(pem, kPkcs1Begin, kPkcs1End); !der.empty()) {
        key = ParseRsaPrivateKey(der);
        SecureWipe(der);
    } else {
        throw EKeyFormat("the file holds no private key");
    }
    CheckAdbKey(key);
    return key;
}

bool KeyNumbersAgree(const TRsaPrivateKey& key) {
    const TLimbs n = FromBigEndian(key.n), p = FromBigEndian(key.p), q = FromBigEndian(key.q);
    if (Compare(Multiply(p, q), n) != 0 || p.empty() || q.empty() || (p[0] & 1) == 0 ||
        (q[0] & 1) == 0)
        return false;
    if (Compare(p, TLimbs{3}) < 0 || Compare(q, TLimbs{3}) < 0)
        return false;
    // m^(x e) = m for the exponent x of each modulus; 2 is below all of them.
    const TLimbs two{2};
    auto inverts = [&](const TLimbs& modulus, const TBytes& x) {
        const TMontgomery mont(modulus);
        return Compare(mont.ModExp(mont.ModExp(two, x), key.e), two) == 0;
    };
    if (!inverts(n, key.d) || !inverts(p, key.dp) || !inverts(q, key.dq))
        return false;
    // qinv q = 1 mod p, with q reduced below p first (balanced primes: q < 2p).
    TLimbs qModP = q;
    for (int i = 0; i < 4 && Compare(qModP, p) >= 0; ++i)
        qModP = Subtract(qModP, p);
    if (Compare(qModP, p) >= 0)
        return false;
    const TLimbs qinv = FromBigEndian(key.qinv);
    if (Compare(qinv, p) >= 0)
        return false;
    return Compare(TMontgomery(p).MulMod(qModP, qinv), TLimbs{1}) == 0;
}

TBytes EncodePrivateKeyDer(const TRsaPrivateKey& key) {
    TBytes rsa;
    AppendUnsigned(rsa, TBytes{0});
    for (const TBytes* part : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv})
        AppendUnsigned(rsa, *part);
    TBytes rsaSeq;
    AppendElement(rsaSeq, kTagSequence, rsa);
    SecureWipe(rsa);

    TBytes algorithm;
    AppendElement(algorithm, kTagOid, kRsaEncryptionOid);
    AppendElement(algorithm, kTagNull, {});

    TBytes info;
    AppendUnsigned(info, TBytes{0});
    AppendElement(info, kTagSequence, algorithm);
    AppendElement(info, kTagOctetString, rsaSeq);
    SecureWipe(rsaSeq);

    TBytes out;
    AppendElement(out, kTagSequence, info);
    SecureWipe(info);
    return out;
}

std::string EncodePrivateKeyPem(const TRsaPrivateKey& key) {
    TBytes der = EncodePrivateKeyDer(key);
    std::string body = Base64Encode(der);
    SecureWipe(der);
    std::string pem;
    pem.reserve(body.size() + body.size() / 64 + 64);
    pem += kPkcs8Begin;
    pem += '\n';
    for (std::size_t i = 0; i < body.size(); i += 64) {
        pem.append(body, i, 64);
        pem += '\n';
    }
    pem += kPkcs8End;
    pem += '\n';
    volatile char* p = body.data();
    for (std::size_t i = 0; i < body.size(); ++i)
        p[i] = 0;
    return pem;
}

TBytes AndroidPublicKeyBlob(std::span<const std::uint8_t> modulus, std::uint32_t exponent) {
    while (!modulus.empty() && modulus[0] == 0)
        modulus = modulus.subspan(1);
    if (modulus.size() != kRsaBytes || (modulus.back() & 1) == 0)
        throw EKeyFormat("the key is not a 2048-bit RSA key");
    const TMontgomery mont(FromBigEndian(modulus));
    TBytes blob;
    blob.reserve(kAndroidKeyBlobBytes);
    PutLe32(blob, kRsaBytes / 4);
    PutLe32(blob, mont.N0Inv());
    for (const TLimbs* number : {&mont.Modulus(), &mont.RR()})
        for (std::size_t i = 0; i < kRsaBytes / 4; ++i)
            PutLe32(blob, i < number->size() ? (*number)[i] : 0);
    PutLe32(blob, exponent);
    return blob;
}

std::string AdbPublicKeyLine(const TRsaPrivateKey& key, std::string_view userAtHost) {
    if (key.e.empty() || key.e.size() > 4)
        throw EKeyFormat("the key has an unusable public exponent");
    std::string line = Base64Encode(AndroidPublicKeyBlob(key.n, ExponentValue(key.e)));
    line += ' ';
    line += userAtHost;
    return line;
}

TBytes TokenSignatureBlock(std::span<const std::uint8_t> token) {
    if (token.size() != kTokenBytes)
        throw std::invalid_argument("an AUTH token is 20 bytes");
    TBytes block(kRsaBytes, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    const std::size_t tail = sizeof kSha1DigestInfo + kTokenBytes;
    block[kRsaBytes - tail - 1] = 0x00;
    std::copy(std::begin(kSha1DigestInfo), std::end(kSha1DigestInfo), block.end() - tail);
    std::copy(token.begin(), token.end(), block.end() - kTokenBytes);
    return block;
}

bool VerifyTokenSignature(std::span<const std::uint8_t> modulus,
                          std::span<const std::uint8_t> exponent,
                          std::span<const std::uint8_t> token,
                          std::span<const std::uint8_t> signature) {
    if (token.size() != kTokenBytes || signature.size() != kRsaBytes)
        return false;
    const TLimbs n = FromBigEndian(modulus);
    const TLimbs s = FromBigEndian(signature);
    if (n.empty() || (n[0] & 1) == 0 || Compare(s, n) >= 0)
        return false;
    const TMontgomery mont(n);
    return ToBigEndian(mont.ModExp(s, exponent), kRsaBytes) == TokenSignatureBlock(token);
}

TBytes SignTokenPlain(const TRsaPrivateKey& key, std::span<const std::uint8_t> token) {
    const TMontgomery mont(FromBigEndian(key.n));
    const TBytes block = TokenSignatureBlock(token);
    return ToBigEndian(mont.ModExp(FromBigEndian(block), key.d), kRsaBytes);
}

} // namespace adb
