/*
 * Checks the JAR (v1) signature of a package, in four steps. Verify first indexes the members and
 * finds MANIFEST.MF, each .SF file and its signature block. VerifyBlock then checks each block's
 * PKCS#7 signature over its .SF. Next each .SF is checked against the manifest, whole or section
 * by section, along with its X-Android-APK-Signed claim. Last, every ordinary member is streamed
 * through the digests its manifest section names, and all members must be covered by the same set
 * of signers. Which digests and algorithms count follows the package's minimum Android version.
 * Each fault ends the check through Fail with a TSignatureFailure.
 */
#include "signing/JarSignature.h"

#include "apk/MemberStream.h"
#include "base/Crypto.h"
#include "base/Der.h"
#include "base/Text.h"
#include "signing/SignatureFault.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace signing::v1 {
namespace {

namespace der = base::der;
using base::crypto::THashKind;
using base::crypto::TSignatureKind;
using enum TSignatureFailure;

constexpr int MaxSdk = 0x7fffffff;
constexpr const char* ManifestName = "META-INF/MANIFEST.MF";

// ASCII-only lowercasing, enough for attribute names, digest names and file suffixes.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
bool EndsWith(const std::string& text, const char* tail) {
    const std::string t(tail);
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}
// rfind with position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

// ---- the manifest format (MANIFEST.MF and .SF) ----

struct TSection {
    // Offsets into the manifest bytes, so that digests are taken over the exact stored bytes, line
    // endings included.
    size_t start = 0; // bytes of the section, its closing blank line included
    size_t end = 0;
    // When a name repeats within a section, the later line overwrites the earlier one.
    std::map<std::string, std::string> attributes; // names lowercased
    std::optional<std::string> name;
};

// Sections as the JAR format defines them: lines end in CR LF, LF or CR; a line
// starting with a blank continues the one before; a blank line ends a section.
std::vector<TSection> ParseManifest(const std::vector<uint8_t>& bytes) {
    std::vector<TSection> sections;
    size_t pos = 0;
    const size_t size = bytes.size();
    while (pos < size) {
        TSection section;
        section.start = pos;
        std::string lastName;
        bool any = false;
        while (pos < size) {
            size_t lineEnd = pos;
            while (lineEnd < size && bytes[lineEnd] != '\r' && bytes[lineEnd] != '\n')
                ++lineEnd;
            std::string line(bytes.begin() + static_cast<ptrdiff_t>(pos),
                             bytes.begin() + static_cast<ptrdiff_t>(lineEnd));
            size_t next = lineEnd;
            if (next < size && bytes[next] == '\r')
                ++next;
            // The LF is consumed after a CR, or alone when no CR came before it. "a\r\n" is
            // therefore one line, while "a\n\r" ends one line and then reads an empty one.
            if (next < size && bytes[next] == '\n' && (next == lineEnd || bytes[next - 1] == '\r'))
                ++next;
            pos = next;
            if (line.empty()) {
                if (any)
                    break;           // the blank line closes the section and belongs to it
                // Blank lines before a section shift its start, so its digest covers only its own
                // lines.
                section.start = pos; // blank lines before a section are no part of it
                continue;
            }
            any = true;
            if (line[0] == ' ') {
                // A continuation line after a line that had no ": " has no attribute to extend and
                // is dropped.
                if (!lastName.empty())
                    section.attributes[lastName] += line.substr(1);
                continue;
            }
            // Only "Name: value" with a blank after the colon counts; "Name:value" is ignored and
            // breaks any continuation.
            const size_t colon = line.find(": ");
            if (colon == std::string::npos) {
                lastName.clear();
                continue;
            }
            lastName = Lower(line.substr(0, colon));
            section.attributes[lastName] = line.substr(colon + 2);
        }
        section.end = pos;
        // Input that holds only blank lines, or nothing left after the last section, adds no empty
        // section.
        if (!any)
            break;
        const auto name = section.attributes.find("name");
        if (name != section.attributes.end())
            section.name = name->second;
        sections.push_back(std::move(section));
    }
    return sections;
}

// Standard alphabet only. The first '=' ends the input and padding is not counted, and any other
// character, whitespace included, makes the value unreadable. Traced for "QQ==": 'Q' is 16, so acc
// = 16<<6|16 = 1040 with 12 bits; one byte 1040>>4 = 65 comes out, and then '=' stops. An empty
// string gives an empty result, not nullopt.
std::optional<std::vector<uint8_t>> Base64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The leftover low bits stay in acc. Bits below a whole byte at the end are dropped.
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

struct TDigestWanted {
    THashKind hash;
    std::vector<uint8_t> expected;
};

// The digest attribute names a section may carry, each with its algorithm and the
// first Android version that computes it when the section's Digest-Algorithms names it.
struct TDigestName {
    const char* name; // as in "<name>-Digest", compared without case
    THashKind hash;
    int fromSdk;
};
// SHA-384 and SHA-512 count only from Android 2.3 (9); the rest from the start.
const TDigestName DigestNames[] = {
    {"MD5", THashKind::Md5, 0},        {"SHA", THashKind::Sha1, 0},
    {"SHA1", THashKind::Sha1, 0},      {"SHA-1", THashKind::Sha1, 0},
    {"SHA-256", THashKind::Sha256, 0}, {"SHA-384", THashKind::Sha384, 9},
    {"SHA-512", THashKind::Sha512, 9},
};

// Which digests of a section the phone checks. Before Android 4.3 it tries the
// algorithms the section's Digest-Algorithms lists ("SHA SHA1" when absent) and
// takes the first it knows whose digest is there; from 4.3 on the strongest the
// section carries of SHA-512, SHA-384, SHA-256 and SHA-1. A package for both kinds
// of phone must pass both. Empty when the section has none the phone would check.
std::vector<TDigestWanted> DigestsToCheck(const TSection& section, const std::string& suffix,
                                          int minSdk, const std::string& what) {
    const std::string lowerSuffix = Lower(suffix);
    std::vector<TDigestWanted> wanted;
    auto decode = [&](const std::string& value) {
        auto bytes = Base64(value);
        if (!bytes)
            Fail(Malformed, "malformed digest of " + what);
        return std::move(*bytes);
    };
    // The old path. Given minSdk 14 and a section with SHA1-Digest and SHA-256-Digest but no
    // Digest-Algorithms, the default list gives "SHA" (absent) and then "SHA1" (present), so SHA-1
    // is wanted. The strongest pass below then adds SHA-256, and both must match.
    if (minSdk < 18) {
        const auto listed = section.attributes.find("digest-algorithms");
        std::vector<std::string> names;
        std::string token;
        // Digest-Algorithms is split on whitespace; the trailing blank flushes the last token.
        for (char c : (listed != section.attributes.end() ? listed->second : "SHA SHA1") + " ") {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
                if (!token.empty())
                    names.push_back(std::move(token));
                token.clear();
            } else {
                token += c;
            }
        }
        for (const std::string& name : names) {
            const auto value = section.attributes.find(Lower(name) + lowerSuffix);
            if (name.empty() || value == section.attributes.end())
                continue;
            const TDigestName* known = nullptr;
            for (const TDigestName& d : DigestNames)
                if (Lower(d.name) == Lower(name))
                    known = &d;
            // A name the phone does not know, or one too new for minSdk, is passed over for the
            // next listed name.
            if (!known || known->fromSdk > minSdk)
                continue;
            wanted.push_back({known->hash, decode(value->second)});
            break;
        }
        // When no listed digest suits the old phone, the result is empty even if newer phones
        // could check a stronger one; every caller treats empty as a fault.
        if (wanted.empty())
            return wanted;
    }
    // Only the spelling "SHA1" is tried here, not "SHA" or "SHA-1", and MD5 is never chosen on
    // this path.
    const std::pair<const char*, THashKind> strongestFirst[] = {{"sha-512", THashKind::Sha512},
                                                                {"sha-384", THashKind::Sha384},
                                                                {"sha-256", THashKind::Sha256},
                                                                {"sha1", THashKind::Sha1}};
    for (const auto& [name, hash] : strongestFirst) {
        const auto value = section.attributes.find(name + lowerSuffix);
        if (value == section.attributes.end())
            continue;
        std::vector<uint8_t> expected = decode(value->second);
        // When the old phone's pick is the same digest, it is not hashed twice.
        const bool known = std::any_of(wanted.begin(), wanted.end(), [&](const TDigestWanted& w) {
            return w.hash == hash && w.expected == expected;
        });
        if (!known)
            wanted.push_back({hash, std::move(expected)});
        break;
    }
    return wanted;
}

// Every wanted digest must match. An empty list matches trivially, which is why callers test for
// empty first.
bool DigestsMatch(const std::vector<TDigestWanted>& wanted, std::span<const uint8_t> bytes) {
    for (const TDigestWanted& w : wanted)
        if (base::crypto::Hash(w.hash, bytes) != w.expected)
            return false;
    return true;
}

// ---- PKCS#7 signature blocks ----

std::optional<THashKind> DigestOid(const std::string& oid) {
    if (oid == "1.2.840.113549.2.5")
        return THashKind::Md5;
    if (oid == "1.3.14.3.2.26")
        return THashKind::Sha1;
    if (oid == "2.16.840.1.101.3.4.2.4")
        return THashKind::Sha224;
    if (oid == "2.16.840.1.101.3.4.2.1")
        return THashKind::Sha256;
    if (oid == "2.16.840.1.101.3.4.2.2")
        return THashKind::Sha384;
    if (oid == "2.16.840.1.101.3.4.2.3")
        return THashKind::Sha512;
    return std::nullopt;
}

// The signature algorithms a JAR signature may name with each digest, and the
// oldest minimum Android version from which every newer phone knows the pair. (Some
// pairs were known only to Android 5.0 to 6.0, or before 2.3 and again from 5.0:
// a package for every version from its minimum on can rely on neither.)
struct TJarAlgorithm {
    const char* digestOid;
    const char* signatureOid;
    TSignatureKind kind;
    int fromSdk;
};
constexpr const char* Md5 = "1.2.840.113549.2.5";
constexpr const char* Sha1 = "1.3.14.3.2.26";
constexpr const char* Sha224 = "2.16.840.1.101.3.4.2.4";
constexpr const char* Sha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* Sha384 = "2.16.840.1.101.3.4.2.2";
constexpr const char* Sha512 = "2.16.840.1.101.3.4.2.3";
constexpr const char* Rsa = "1.2.840.113549.1.1.1";
constexpr const char* Dsa = "1.2.840.10040.4.1";
constexpr const char* EcPublicKey = "1.2.840.10045.2.1";
constexpr TSignatureKind RsaKind = TSignatureKind::RsaPkcs1;
constexpr TSignatureKind DsaKind = TSignatureKind::Dsa;
constexpr TSignatureKind EcKind = TSignatureKind::Ecdsa;
const TJarAlgorithm JarAlgorithms[] = {
    {Md5, Rsa, RsaKind, 0},
    {Md5, "1.2.840.113549.1.1.4", RsaKind, 21}, // md5WithRSAEncryption
    {Sha1, Rsa, RsaKind, 0},
    {Sha1, "1.2.840.113549.1.1.5", RsaKind, 0}, // sha1WithRSAEncryption
    {Sha224, Rsa, RsaKind, 21},
    {Sha224, "1.2.840.113549.1.1.14", RsaKind, 21},
    {Sha256, Rsa, RsaKind, 18},
    {Sha256, "1.2.840.113549.1.1.11", RsaKind, 18},
    {Sha384, Rsa, RsaKind, 18},
    {Sha384, "1.2.840.113549.1.1.12", RsaKind, 21},
    {Sha512, Rsa, RsaKind, 18},
    {Sha512, "1.2.840.113549.1.1.13", RsaKind, 21},
    {Sha1, Dsa, DsaKind, 0},
    {Sha1, "1.2.840.10040.4.3", DsaKind, 9}, // dsaWithSHA1
    {Sha224, Dsa, DsaKind, 22},
    {Sha224, "2.16.840.1.101.3.4.3.1", DsaKind, 21},
    {Sha256, Dsa, DsaKind, 22},
    {Sha256, "2.16.840.1.101.3.4.3.2", DsaKind, 21},
    {Sha1, EcPublicKey, EcKind, 18},
    {Sha224, EcPublicKey, EcKind, 21},
    {Sha256, EcPublicKey, EcKind, 18},
    {Sha384, EcPublicKey, EcKind, 18},
    {Sha512, EcPublicKey, EcKind, 18},
    {Sha1, "1.2.840.10045.4.1", EcKind, 18}, // ecdsa-with-SHA1
    {Sha224, "1.2.840.10045.4.3.1", EcKind, 21},
    {Sha256, "1.2.840.10045.4.3.2", EcKind, 21},
    {Sha384, "1.2.840.10045.4.3.3", EcKind, 21},
    {Sha512, "1.2.840.10045.4.3.4", EcKind, 21},
};

// Looks up the exact digest and signature pair. Sha256 with Rsa at minSdk 16 fails as "unknown to
// Android 16" because that row needs 18; a pair absent from the table fails as unsupported.
const TJarAlgorithm& JarAlgorithm(const std::string& digestOid, const std::string& signatureOid,
                                  int minSdk, const std::string& block) {
    for (const TJarAlgorithm& a : JarAlgorithms) {
        if (digestOid != a.digestOid || signatureOid != a.signatureOid)
            continue;
        if (minSdk < a.fromSdk)
            Fail(Unsupported, block + ": " + digestOid + " with " + signatureOid +
                                  " unknown to Android " + std::to_string(minSdk));
        return a;
    }
    Fail(Unsupported, block + ": " + digestOid + " with " + signatureOid + " unsupported");
}

// Strips leading zero bytes that add nothing to the value, so 00 7f equals 7f. 00 80 keeps its
// zero, because without it the sign would flip.
bool SameInteger(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    while (a.size() > 1 && a[0] == 0 && !(a[1] & 0x80))
        a = a.subspan(1);
    while (b.size() > 1 && b[0] == 0 && !(b[1] & 0x80))
        b = b.subspan(1);
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string AlgorithmOid(const der::TItem& algorithmIdentifier) {
    der::TReader algorithm(algorithmIdentifier.contents);
    return der::OidText(algorithm.Next(der::Oid).contents);
}

// Verifies one signature block against its .SF; the signing certificate, or
// nothing when no SignerInfo verifies.
TCertificate VerifyBlock(const std::vector<uint8_t>& block, const std::vector<uint8_t>& sf,
                         int minSdk, const std::string& blockName) {
    std::vector<TCertificate> certificates;
    std::vector<der::TItem> signerInfos;
    std::string contentType;
    try {
        der::TReader top(block);
        // Reads the ContentInfo, its [0] SignedData, the version, the digest set and the
        // encapsulated content, in DER order.
        der::TReader contentInfo(top.Next(der::Sequence).contents);
        if (der::OidText(contentInfo.Next(der::Oid).contents) != "1.2.840.113549.1.7.2")
            Fail(Malformed, blockName + ": not PKCS#7 SignedData");
        der::TReader explicitContent(contentInfo.Next(der::ContextConstructed(0)).contents);
        der::TReader signedData(explicitContent.Next(der::Sequence).contents);
        signedData.Next(der::Integer);
        signedData.Next(der::Set); // digest algorithms
        // The content info (detached: the .SF) and its type, which a content-type
        // attribute must repeat.
        der::TReader encapsulated(signedData.Next(der::Sequence).contents);
        contentType = der::OidText(encapsulated.Next(der::Oid).contents);
        der::TItem item;
        if (signedData.NextIf(der::ContextConstructed(0), item)) {
            der::TReader certs(item.contents);
            while (!certs.AtEnd()) {
                const der::TItem cert = certs.Next();
                if (cert.tag != der::Sequence)
                    continue; // other certificate formats are of no use here
                try {
                    // One unreadable certificate fails the whole block, even if it signs nothing.
                    certificates.push_back(ParseCertificate(cert.encoded));
                } catch (const TCertificateError& e) {
                    Fail(BadCertificate, blockName + ": " + e.what());
                }
            }
        }
        // Any CRLs are skipped; the SET of SignerInfos must follow.
        signedData.NextIf(der::ContextConstructed(1), item); // CRLs
        der::TReader infos(signedData.Next(der::Set).contents);
        while (!infos.AtEnd())
            signerInfos.push_back(infos.Next(der::Sequence));
    } catch (const der::TDerError& e) {
        Fail(Malformed, blockName + ": " + e.what());
    }
    if (signerInfos.empty())
        Fail(Malformed, blockName + ": no signers");
    // Before Android 7.0 only the first SignerInfo counts; from then on the first that verifies.
    if (minSdk < 24)
        signerInfos.resize(1);
    bool unusableKey = false; // a key this computer cannot use: no verdict on the signature
    bool refusedKey = false;  // a key the phone's crypto refuses
    for (const der::TItem& info : signerInfos) {
        try {
            der::TReader r(info.contents);
            r.Next(der::Integer);
            const der::TItem sid = r.Next();
            const TCertificate* signer = nullptr;
            // Only an issuer-and-serial identifier is matched. Any other identifier leaves signer
            // null, which ends the block as BadSignature.
            if (sid.tag == der::Sequence) {
                der::TReader issuerSerial(sid.contents);
                const der::TItem issuer = issuerSerial.Next(der::Sequence);
                const der::TItem serial = issuerSerial.Next(der::Integer);
                // Names match as Java's X500Principal compares them: by value, whatever
                // string type each side chose.
                const std::string issuerName = CanonicalName(issuer.encoded);
                // The loop does not stop at a match, so when two certificates match, the last one
                // is used.
                for (const TCertificate& c : certificates)
                    if (SameInteger(serial.contents, c.serialDer) &&
                        CanonicalName(c.issuerDer) == issuerName)
                        signer = &c;
            }
            if (!signer)
                Fail(BadSignature, blockName + ": signing certificate not found");
            if (!signer->mayVerifySignatures)
                Fail(BadCertificate, blockName + ": certificate not for digital signatures");
            const std::string digestOid = AlgorithmOid(r.Next(der::Sequence));
            der::TItem signedAttributes;
            const bool hasAttributes = r.NextIf(der::ContextConstructed(0), signedAttributes);
            const std::string signatureOid = AlgorithmOid(r.Next(der::Sequence));
            const der::TItem signature = r.Next(der::OctetString);
            const TJarAlgorithm& algorithm =
                JarAlgorithm(digestOid, signatureOid, minSdk, blockName);
            // Dereferencing is sound here because JarAlgorithm returned, which means digestOid is
            // one of its six digests, all known to DigestOid.
            const THashKind hash = *DigestOid(digestOid);
            std::vector<uint8_t> signedBytes;
            if (hasAttributes) {
                // Before Android 4.4 the phone checked signed attributes wrongly and
                // not the .SF's digest in them: such a package is not protected there.
                if (minSdk < 19)
                    Fail(Unsupported, blockName + ": signed attributes unsafe before Android 4.4");
                // Each attribute once (RFC 5652 11.1, 11.2), the two read here with
                // one value each; either rule broken refuses the block. A content type
                // or .SF digest that differs only fails this SignerInfo.
                std::optional<std::vector<uint8_t>> messageDigest;
                std::optional<std::string> signedContentType;
                std::set<std::string> seen;
                der::TReader attributes(signedAttributes.contents);
                while (!attributes.AtEnd()) {
                    der::TReader attribute(attributes.Next(der::Sequence).contents);
                    const std::string oid = der::OidText(attribute.Next(der::Oid).contents);
                    // A repeated attribute of any type refuses the whole block, not only this
                    // SignerInfo.
                    if (!seen.insert(oid).second)
                        Fail(Malformed, blockName + ": signed attribute " + oid + " twice");
                    der::TReader values(attribute.Next(der::Set).contents);
                    const bool digest = oid == "1.2.840.113549.1.9.4";
                    if (!digest && oid != "1.2.840.113549.1.9.3")
                        continue;
                    // An attribute with an empty value set is skipped; if it was one of the two
                    // needed, the completeness check below fails.
                    if (values.AtEnd())
                        continue;
                    const der::TItem value = values.Next(digest ? der::OctetString : der::Oid);
                    if (!values.AtEnd())
                        Fail(Malformed,
                             blockName + ": signed attribute " + oid + " has two values");
                    if (digest)
                        messageDigest.emplace(value.contents.begin(), value.contents.end());
                    else
                        signedContentType = der::OidText(value.contents);
                }
                if (!signedContentType || !messageDigest)
                    Fail(Malformed, blockName + ": signed attributes incomplete");
                // A content type or .SF digest that differs moves on to the next SignerInfo
                // without trying the signature. Below Android 7.0 there is no next, so the block
                // ends as BadSignature.
                if (*signedContentType != contentType ||
                    *messageDigest != base::crypto::Hash(hash, sf))
                    continue;
                // The signature covers the attributes as a SET, not as the [0] they are stored as.
                signedBytes.assign(signedAttributes.encoded.begin(),
                                   signedAttributes.encoded.end());
                // Only the tag byte changes, from [0] to SET. The length and the contents stay as
                // stored.
                signedBytes[0] = der::Set;
            } else {
                signedBytes = sf;
            }
            if (base::crypto::Verify(algorithm.kind, hash, signer->publicKeyInfo, signedBytes,
                                     signature.contents))
                return *signer;
            // When a signature fails, KeyFailure's reading of the key is remembered: Unchecked or
            // BadCertificate changes the final verdict if no later SignerInfo verifies.
            const TSignatureFailure why = KeyFailure(algorithm.kind, signer->publicKeyInfo);
            unusableKey = unusableKey || why == Unchecked;
            refusedKey = refusedKey || why == BadCertificate;
        } catch (const der::TDerError& e) {
            Fail(Malformed, blockName + ": " + e.what());
        }
    }
    // Precedence after the loop: a key this computer cannot use outranks a key the phone refuses,
    // which outranks a plain bad signature.
    if (unusableKey)
        Fail(Unchecked, blockName + ": a key this computer's crypto cannot use");
    Fail(refusedKey ? BadCertificate : BadSignature,
         blockName + (refusedKey ? ": a key the phone's crypto refuses"
                                 : " does not verify the signature file"));
}

// Members every signer must cover: all but directories and the signature files
// in META-INF itself (those in its subfolders are ordinary members).
bool NeedsDigest(const std::string& name) {
    // Directories, such as "res/", need no digest.
    if (name.empty() || name.back() == '/')
        return false;
    if (!StartsWith(name, "META-INF/"))
        return true;
    // Skips the nine characters of "META-INF/". "META-INF/services/x" needs a digest;
    // "META-INF/CERT.SF" and "META-INF/SIG-x" do not. The file name is compared without case, the
    // folder name with case.
    const std::string file = name.substr(9);
    if (file.find('/') != std::string::npos)
        return true;
    const std::string lower = Lower(file);
    return !(lower == "manifest.mf" || EndsWith(lower, ".sf") || EndsWith(lower, ".rsa") ||
             EndsWith(lower, ".dsa") || EndsWith(lower, ".ec") || StartsWith(lower, "sig-"));
}

// Reads a whole member into memory. It is used only for the manifest, the .SF files and the
// signature blocks; ordinary members are streamed instead.
std::vector<uint8_t> ReadMember(const apk::TZipReader& zip, const apk::TZipReader::TEntry& entry) {
    try {
        return zip.Extract(entry);
    } catch (const base::TDataError& e) {
        Fail(Malformed, entry.name + ": " + e.what());
    }
}

struct TSigner {
    std::string blockName;
    std::string sfName;
    TCertificate certificate;
    // Filled in the .SF pass, then used to decide which signers cover each member.
    std::set<std::string> names; // members its .SF covers
};

} // namespace

TResult Verify(const std::shared_ptr<const apk::TZipReader>& zip, int minSdk,
               const std::set<int>& foundSchemes, const base::TCancelToken* cancel) {
    TResult result;
    const std::vector<apk::TZipReader::TEntry>& entries = zip->Entries();
    std::map<std::string, const apk::TZipReader::TEntry*> byName;
    const apk::TZipReader::TEntry* manifestEntry = nullptr;
    std::map<std::string, const apk::TZipReader::TEntry*> sfEntries;
    std::vector<const apk::TZipReader::TEntry*> blockEntries;
    for (const apk::TZipReader::TEntry& entry : entries) {
        // Every entry goes into byName, so a repeated name fails here before anything is read.
        if (!byName.emplace(entry.name, &entry).second)
            Fail(Malformed, "duplicate member " + entry.name);
        if (!StartsWith(entry.name, "META-INF/"))
            continue;
        // The .SF and block suffixes are matched with case, and anywhere under META-INF.
        if (!manifestEntry && entry.name == ManifestName)
            manifestEntry = &entry;
        else if (EndsWith(entry.name, ".SF"))
            sfEntries[entry.name] = &entry;
        else if (EndsWith(entry.name, ".RSA") || EndsWith(entry.name, ".DSA") ||
                 EndsWith(entry.name, ".EC"))
            blockEntries.push_back(&entry);
    }
    // Without a manifest there is no JAR signature: `present` stays false and no signer is
    // reported.
    if (!manifestEntry)
        return result;
    result.present = true;

    const std::vector<uint8_t> manifest = ReadMember(*zip, *manifestEntry);
    const std::vector<TSection> manifestSections = ParseManifest(manifest);
    std::map<std::string, const TSection*> manifestByName;
    // Section 0 holds the main attributes. Every later section needs a Name that is unique and
    // names a member that exists.
    for (size_t i = 1; i < manifestSections.size(); ++i) {
        const TSection& section = manifestSections[i];
        if (!section.name)
            Fail(Malformed, "manifest section without a name");
        if (!manifestByName.emplace(*section.name, &section).second)
            Fail(Malformed, "manifest names " + *section.name + " twice");
        if (!byName.count(*section.name))
            Fail(Modified, "manifest names missing member " + *section.name);
    }

    std::vector<TSigner> signers;
    for (const apk::TZipReader::TEntry* block : blockEntries) {
        // A block is paired with the .SF of the same base name: "META-INF/CERT.RSA" with
        // "META-INF/CERT.SF". A block without its .SF is ignored, and a .SF without a block is no
        // signer.
        const std::string sfName = block->name.substr(0, block->name.rfind('.')) + ".SF";
        const auto sf = sfEntries.find(sfName);
        if (sf == sfEntries.end())
            continue;
        signers.push_back({block->name, sfName, {}, {}});
    }
    if (signers.empty())
        Fail(Unsigned, "JAR manifest without signatures");
    if (signers.size() > MaxSigners)
        Fail(TooManySigners,
             std::to_string(signers.size()) + " JAR signers, more than the phone takes");

    std::map<std::string, std::vector<uint8_t>> sfBytes;
    // Each block is verified before its .SF is trusted in the next pass. The .SF bytes are kept
    // for that pass, and byName has both names because both came from the entries.
    for (TSigner& signer : signers) {
        CheckCancelled(cancel);
        const std::vector<uint8_t> block = ReadMember(*zip, *byName[signer.blockName]);
        sfBytes[signer.sfName] = ReadMember(*zip, *byName[signer.sfName]);
        signer.certificate = VerifyBlock(block, sfBytes[signer.sfName], minSdk, signer.blockName);
    }

    for (TSigner& signer : signers) {
        // Section 0 of the .SF holds its main attributes; the later sections name members.
        const std::vector<TSection> sf = ParseManifest(sfBytes[signer.sfName]);
        if (sf.empty())
            Fail(Malformed, signer.sfName + " is empty");
        const TSection& sfMain = sf[0];
        // A package signed with the APK Signing Block says so here; a phone that knows
        // the block refuses the package when it has been taken off.
        const auto apkSigned = sfMain.attributes.find("x-android-apk-signed");
        if (apkSigned != sfMain.attributes.end()) {
            // Commas become blanks, so "2, 3" reads as "2", "", "3"; the empty token and any id
            // other than 2 or 3 are ignored.
            std::string list = apkSigned->second;
            for (char& c : list)
                if (c == ',')
                    c = ' ';
            size_t at = 0;
            while (at < list.size()) {
                const size_t end = std::min(list.find(' ', at), list.size());
                const std::string id = list.substr(at, end - at);
                at = end + 1;
                // A v2 or v3 claim fails as Stripped when that scheme is not in foundSchemes.
                if ((id == "2" || id == "3") && !foundSchemes.count(std::stoi(id)))
                    Fail(Stripped, signer.sfName + " says the package was signed with scheme v" +
                                       id + ", which is missing");
            }
        }
        // Without a digest of the whole manifest (or with one that differs) each
        // section's digest must match instead.
        const std::vector<TDigestWanted> whole =
            DigestsToCheck(sfMain, "-Digest-Manifest", minSdk, signer.sfName);
        // When the whole manifest's digest matches, the per-section checks are skipped; the
        // section names are still recorded below.
        const bool wholeMatches = !whole.empty() && DigestsMatch(whole, manifest);
        const auto mainWanted =
            DigestsToCheck(sfMain, "-Digest-Manifest-Main-Attributes", minSdk, signer.sfName);
        // The main attributes are hashed over section 0's bytes, its closing blank line included.
        if (!mainWanted.empty() && !manifestSections.empty()) {
            const TSection& main = manifestSections[0];
            if (!DigestsMatch(mainWanted,
                              std::span(manifest).subspan(main.start, main.end - main.start)))
                Fail(Modified, signer.sfName + ": main attributes of the manifest changed");
        }
        for (size_t i = 1; i < sf.size(); ++i) {
            if (!sf[i].name)
                Fail(Malformed, signer.sfName + ": section without a name");
            const std::string& name = *sf[i].name;
            // A name listed twice in one .SF refuses the package.
            if (signer.names.count(name))
                Fail(Malformed, signer.sfName + " names " + name + " twice");
            if (!wholeMatches) {
                const auto section = manifestByName.find(name);
                if (section == manifestByName.end())
                    Fail(Modified, signer.sfName + " names " + name + ", the manifest does not");
                const auto wanted = DigestsToCheck(sf[i], "-Digest", minSdk, signer.sfName);
                if (wanted.empty())
                    Fail(MemberNotSigned, signer.sfName + " has no digest of " + name);
                const TSection& m = *section->second;
                if (!DigestsMatch(wanted, std::span(manifest).subspan(m.start, m.end - m.start)))
                    Fail(Modified, "manifest section of " + name + " changed");
            }
            signer.names.insert(name);
        }
    }

    // Every member outside the signature files must be in the manifest, signed by
    // the same signers, and unchanged.
    std::optional<std::set<size_t>> commonSigners;
    // One 64 KiB buffer is reused for every member.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[64 * 1024]);
    for (const apk::TZipReader::TEntry& entry : entries) {
        if (!NeedsDigest(entry.name))
            continue;
        const auto section = manifestByName.find(entry.name);
        // Any member outside the signature files must have a manifest section.
        if (section == manifestByName.end())
            Fail(MemberNotSigned, entry.name + " is not in the manifest");
        std::set<size_t> by;
        for (size_t i = 0; i < signers.size(); ++i)
            if (signers[i].names.count(entry.name))
                by.insert(i);
        if (by.empty())
            Fail(MemberNotSigned, entry.name + " is signed by no signer");
        if (commonSigners && *commonSigners != by)
            Fail(MemberNotSigned, entry.name + " is signed by other signers than the rest");
        commonSigners = by;
        const std::vector<TDigestWanted> wanted =
            DigestsToCheck(*section->second, "-Digest", minSdk, entry.name);
        if (wanted.empty())
            Fail(MemberNotSigned, "the manifest has no digest of " + entry.name);
        std::vector<std::unique_ptr<base::crypto::THasher>> hashers;
        for (const TDigestWanted& w : wanted)
            hashers.push_back(std::make_unique<base::crypto::THasher>(w.hash));
        try {
            // The member is hashed in 64 KiB pieces, with a cancel check before each. A read or
            // decompression error counts as Modified.
            const std::unique_ptr<base::IStreamReader> reader = apk::OpenMemberReader(zip, entry);
            for (size_t n; (n = reader->Read(std::span<uint8_t>(buffer.get(), 64 * 1024))) != 0;) {
                CheckCancelled(cancel);
                for (auto& h : hashers)
                    h->Update(std::span<const uint8_t>(buffer.get(), n));
            }
        } catch (const base::TDataError& e) {
            Fail(Modified, entry.name + ": " + e.what());
        }
        // Each hasher is finished in the order of `wanted`, and any mismatch fails.
        for (size_t i = 0; i < wanted.size(); ++i)
            if (hashers[i]->Finish() != wanted[i].expected)
                Fail(Modified, entry.name + " changed after signing");
    }
    // Only the signers covering the members are reported. When no member needed a digest,
    // commonSigners is unset and every verified signer counts.
    for (size_t i = 0; i < signers.size(); ++i)
        if (!commonSigners || commonSigners->count(i))
            result.signers.push_back(signers[i].certificate);
    return result;
}

} // namespace signing::v1
