/*
 * Turns DER certificates into TCertificate records. ParseCertificate walks the TBSCertificate
 * fields in their fixed order; ReadName and StringValue render the issuer and subject, TimeText
 * the validity dates, and DescribePublicKey the key's kind and size. The fingerprints are then
 * hashed over the stored encoding. DER errors from base::der become TCertificateError in
 * ParseCertificate and DescribePublicKey. CanonicalName instead falls back to hex, so names it
 * cannot read still compare by their bytes. HexLower and JavaArraysHashCode are byte helpers that
 * the rest of the signing code shares.
 */
#include "signing/Certificate.h"

#include "base/Crypto.h"
#include "base/Der.h"
#include "base/Utf.h"

namespace signing {
namespace der = base::der;
namespace {

// Text of one attribute value: the string types certificates use, as UTF-8.
std::string StringValue(const der::TItem& item) {
    // The string types whose bytes are already ASCII or UTF-8 are copied byte for byte, without
    // checking that they are valid UTF-8; the wider types are re-encoded code point by code point.
    const std::span<const uint8_t> c = item.contents;
    std::string text;
    switch (item.tag) {
    case der::Utf8String:
    case der::PrintableString:
    case der::Ia5String:
    case 0x12: // NumericString
        return std::string(c.begin(), c.end());
    case der::T61String: // taken as Latin-1, as Java does for the few that exist
        // Each byte becomes the code point of the same value, 0 to 255, so a byte such as 0xe9
        // comes out as two UTF-8 bytes.
        for (uint8_t b : c)
            base::AppendUtf8(text, b);
        return text;
    case der::BmpString:
        // BmpString holds big-endian 16-bit units: bytes 00 41 give 'A'. A trailing odd byte is
        // dropped.
        for (size_t i = 0; i + 1 < c.size(); i += 2)
            base::AppendUtf8(text, static_cast<char32_t>((c[i] << 8) | c[i + 1]));
        return text;
    case der::UniversalString:
        // UniversalString holds big-endian 32-bit code points; leftover bytes short of four are
        // dropped.
        for (size_t i = 0; i + 3 < c.size(); i += 4)
            base::AppendUtf8(text, (static_cast<char32_t>(c[i]) << 24) | (c[i + 1] << 16) |
                                       (c[i + 2] << 8) | c[i + 3]);
        return text;
    default:
        // Any other tag is shown as '#' and the hex of the whole encoding, tag and length bytes
        // included.
        return "#" + HexLower(item.encoded);
    }
}

// A linear lookup of the attribute types the code knows by short name; any other OID stays in
// dotted form as the attribute's label.
std::string AttributeName(const std::string& oid) {
    static const struct {
        const char* oid;
        const char* name;
    } names[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.9", "STREET"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"0.9.2342.19200300.100.1.1", "UID"},
        {"1.2.840.113549.1.9.1", "EMAILADDRESS"},
        {"2.5.4.5", "SERIALNUMBER"},
        {"2.5.4.4", "SURNAME"},
        {"2.5.4.42", "GIVENNAME"},
        {"2.5.4.12", "T"},
    };
    for (const auto& n : names)
        if (oid == n.oid)
            return n.name;
    return oid;
}

// A Name as text, most specific part first (as Java's X500Principal prints it),
// and its CN and O.
void ReadName(const der::TItem& name, std::string& text, std::string* cn, std::string* o) {
    if (name.tag != der::Sequence)
        throw der::TDerError("name is not a SEQUENCE");
    std::vector<std::string> parts;
    // Each relative distinguished name is a SET of one or more type and value pairs; multi-valued
    // ones are joined with '+', in stored order.
    der::TReader rdns(name.contents);
    while (!rdns.AtEnd()) {
        der::TReader set(rdns.Next(der::Set).contents);
        std::string rdn;
        while (!set.AtEnd()) {
            der::TReader pair(set.Next(der::Sequence).contents);
            const std::string oid = der::OidText(pair.Next(der::Oid).contents);
            // The value may carry any tag; StringValue decides how it is rendered.
            const std::string value = StringValue(pair.Next());
            if (!rdn.empty())
                rdn += "+";
            rdn += AttributeName(oid) + "=" + value;
            // The first of several (most significant) is what Java's getName would
            // show last; the most specific, the last one, names the signer.
            if (oid == "2.5.4.3" && cn)
                *cn = value;
            // O, like CN, keeps the last value read, whichever RDN it sits in.
            if (oid == "2.5.4.10" && o)
                *o = value;
        }
        parts.push_back(rdn);
    }
    text.clear();
    // DER stores the most significant RDN first, so C, O, CN on disk prints as "CN=…, O=…, C=…".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!text.empty())
            text += ", ";
        text += *it;
    }
}

// Accepts only the forms that end in 'Z' with seconds present: UTCTime as YYMMDDHHMMSSZ and
// GeneralizedTime as YYYYMMDDHHMMSS plus optional extras. A time-zone offset or missing seconds
// throws TDerError.
std::string TimeText(const der::TItem& item) {
    const std::string raw(item.contents.begin(), item.contents.end());
    std::string digits;
    if (item.tag == der::UtcTime && raw.size() >= 13 && raw.back() == 'Z') {
        // Two-digit years: 50-99 are 19xx, 00-49 20xx (RFC 5280).
        digits = (raw[0] >= '5' ? "19" : "20") + raw.substr(0, 12);
    } else if (item.tag == der::GeneralizedTime && raw.size() >= 15 && raw.back() == 'Z') {
        // Only the first 14 characters are kept, so fractional seconds are cut off; any non-digit
        // among those 14 fails the check below.
        digits = raw.substr(0, 14);
    } else {
        throw der::TDerError("unsupported time");
    }
    for (char ch : digits)
        if (ch < '0' || ch > '9')
            throw der::TDerError("bad time");
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + " " +
           digits.substr(8, 2) + ":" + digits.substr(10, 2) + ":" + digits.substr(12, 2);
}

// Counts the significant bits of a big-endian magnitude: bytes 01 00 give (2-1)*8 = 8, plus one
// for the top byte's single bit, so 9.
unsigned BitLength(std::span<const uint8_t> magnitude) {
    // Empty input and a lone zero byte both count as zero bits.
    if (magnitude.empty() || (magnitude.size() == 1 && magnitude[0] == 0))
        return 0;
    unsigned bits = static_cast<unsigned>(magnitude.size() - 1) * 8;
    for (uint8_t top = magnitude[0]; top; top >>= 1)
        ++bits;
    return bits;
}

} // namespace

// Renders the name through ReadName. A name that cannot be read becomes '#' plus the hex of its
// bytes, so it only equals a byte-identical name.
std::string CanonicalName(std::span<const uint8_t> nameDer) {
    std::string text;
    try {
        der::TReader r(nameDer);
        ReadName(r.Next(der::Sequence), text, nullptr, nullptr);
    } catch (const der::TDerError&) {
        return "#" + HexLower(nameDer);
    }
    std::string canonical;
    // Lowercases ASCII letters only and drops leading spaces and repeated spaces. "CN=Foo  Bar"
    // and "cn=foo bar" therefore compare equal. Non-ASCII text and the ", " and "+" separators are
    // left as they are.
    for (char c : text) {
        if (c == ' ' && (canonical.empty() || canonical.back() == ' '))
            continue;
        canonical += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return canonical;
}

// Two digits per byte, high nibble first: 0x0f gives "0f".
std::string HexLower(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Traced for {1, 2, 3}: 1 becomes 31+1 = 32, then 992+2 = 994, then 30814+3 = 30817. The byte 0xff
// counts as -1, so {0xff} gives 31-1 = 30.
int32_t JavaArraysHashCode(std::span<const uint8_t> bytes) {
    // Java's int arithmetic wraps; do it unsigned and read the bits back.
    uint32_t hash = 1;
    for (uint8_t b : bytes)
        hash = 31 * hash + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
    return static_cast<int32_t>(hash);
}

// For RSA the size is the modulus, the first INTEGER in the key bit string. For EC it comes from
// the named curve. For DSA it is the prime p from the algorithm parameters. Any other algorithm
// reports its OID as the type and 0 bits.
void DescribePublicKey(std::span<const uint8_t> publicKeyInfo, std::string& type, unsigned& bits) {
    try {
        der::TReader outer(publicKeyInfo);
        der::TReader info(outer.Next(der::Sequence).contents);
        der::TReader algorithm(info.Next(der::Sequence).contents);
        const std::string oid = der::OidText(algorithm.Next(der::Oid).contents);
        const std::span<const uint8_t> key = der::BitStringBytes(info.Next(der::BitString));
        if (oid == "1.2.840.113549.1.1.1") {
            type = "RSA";
            der::TReader k(key);
            der::TReader numbers(k.Next(der::Sequence).contents);
            bits = BitLength(der::UnsignedInteger(numbers.Next(der::Integer)));
        } else if (oid == "1.2.840.10045.2.1") {
            type = "EC";
            const std::string curve = der::OidText(algorithm.Next(der::Oid).contents);
            // The curve OID comes from the algorithm parameters. An unlisted curve is sized from
            // the point's length, assuming one format byte and two equal coordinates: 65 bytes
            // give (65-1)/2*8 = 256.
            bits = curve == "1.2.840.10045.3.1.7" ? 256
                   : curve == "1.3.132.0.34"      ? 384
                   : curve == "1.3.132.0.35"      ? 521
                                                  : static_cast<unsigned>((key.size() - 1) / 2 * 8);
        } else if (oid == "1.2.840.10040.4.1") {
            type = "DSA";
            // A DSA key without parameters has no prime to read, so the DER error surfaces as
            // TCertificateError.
            der::TReader parameters(algorithm.Next(der::Sequence).contents);
            bits = BitLength(der::UnsignedInteger(parameters.Next(der::Integer)));
        } else {
            type = oid;
            bits = 0;
        }
    } catch (const der::TDerError& e) {
        throw TCertificateError(std::string("public key: ") + e.what());
    }
}

TCertificate ParseCertificate(std::span<const uint8_t> bytes) {
    TCertificate cert;
    try {
        der::TReader outer(bytes);
        const der::TItem whole = outer.Next(der::Sequence);
        // Exactly one certificate: any byte after the outer SEQUENCE is refused.
        if (!outer.AtEnd())
            throw der::TDerError("bytes after the certificate");
        cert.der.assign(whole.encoded.begin(), whole.encoded.end());
        der::TReader certificate(whole.contents);
        der::TReader tbs(certificate.Next(der::Sequence).contents);
        der::TItem item;
        // The version field is optional, and its value is not looked at.
        tbs.NextIf(der::ContextConstructed(0), item); // version
        const der::TItem serial = tbs.Next(der::Integer);
        cert.serialDer.assign(serial.contents.begin(), serial.contents.end());
        cert.serialHex = HexLower(serial.contents);
        // The inner signature algorithm is skipped; the outer copy is not compared with it.
        tbs.Next(der::Sequence); // signature algorithm
        const der::TItem issuer = tbs.Next(der::Sequence);
        cert.issuerDer.assign(issuer.encoded.begin(), issuer.encoded.end());
        ReadName(issuer, cert.issuer, nullptr, nullptr);
        der::TReader validity(tbs.Next(der::Sequence).contents);
        cert.notBefore = TimeText(validity.Next());
        cert.notAfter = TimeText(validity.Next());
        ReadName(tbs.Next(der::Sequence), cert.subject, &cert.commonName, &cert.organization);
        const der::TItem spki = tbs.Next(der::Sequence);
        cert.publicKeyInfo.assign(spki.encoded.begin(), spki.encoded.end());
        tbs.NextIf(der::ContextPrimitive(1), item); // issuer unique id
        tbs.NextIf(der::ContextPrimitive(2), item); // subject unique id
        // Extensions are walked only for keyUsage. Every other extension is ignored, and the
        // critical flag is read past without being acted on.
        if (tbs.NextIf(der::ContextConstructed(3), item)) {
            der::TReader wrapper(item.contents);
            der::TReader extensions(wrapper.Next(der::Sequence).contents);
            while (!extensions.AtEnd()) {
                der::TReader extension(extensions.Next(der::Sequence).contents);
                const std::string oid = der::OidText(extension.Next(der::Oid).contents);
                der::TItem critical;
                extension.NextIf(der::Boolean, critical);
                const der::TItem value = extension.Next(der::OctetString);
                if (oid ==
                    "2.5.29.15") { // keyUsage: BIT STRING, bit 0 digitalSignature, 1 nonRepudiation
                    der::TReader usage(value.contents);
                    const der::TItem bits = usage.Next(der::BitString);
                    cert.restrictsUsage = true;
                    // contents[0] is the count of unused bits and contents[1] the first data byte;
                    // mask 0xc0 takes its top two bits, digitalSignature and nonRepudiation. A
                    // keyUsage with no data byte therefore forbids signing.
                    cert.mayVerifySignatures =
                        bits.contents.size() >= 2 && (bits.contents[1] & 0xc0) != 0;
                }
            }
        }
        // The outer algorithm and signature are read only so that a truncated certificate fails;
        // the certificate's own signature is not checked here.
        certificate.Next(der::Sequence); // signature algorithm
        certificate.Next(der::BitString);
    } catch (const der::TDerError& e) {
        throw TCertificateError(std::string("certificate: ") + e.what());
    }
    // This call runs outside the try, so its own TCertificateError passes up unchanged.
    DescribePublicKey(cert.publicKeyInfo, cert.keyType, cert.keyBits);
    // Both fingerprints are taken over the full stored encoding in `der`, the bytes that apksigner
    // and the phone hash.
    cert.sha256 = HexLower(base::crypto::Hash(base::crypto::THashKind::Sha256, cert.der));
    cert.sha1 = HexLower(base::crypto::Hash(base::crypto::THashKind::Sha1, cert.der));
    return cert;
}

} // namespace signing
