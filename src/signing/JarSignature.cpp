#include "signing/JarSignature.h"

#include "apk/MemberStream.h"
#include "base/Crypto.h"
#include "base/Der.h"
#include "base/Text.h"
#include "signing/SignatureFault.h"

#include <algorithm>
#include <map>
#include <optional>

namespace signing::v1 {
namespace {

namespace der = base::der;
using base::crypto::THashKind;
using base::crypto::TSignatureKind;
using enum TSignatureFailure;

constexpr int MaxSdk = 0x7fffffff;
constexpr const char* ManifestName = "META-INF/MANIFEST.MF";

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
bool StartsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

// ---- the manifest format (MANIFEST.MF and .SF) ----

struct TSection {
    size_t start = 0; // bytes of the section, its closing blank line included
    size_t end = 0;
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
            if (next < size && bytes[next] == '\n' && (next == lineEnd || bytes[next - 1] == '\r'))
                ++next;
            pos = next;
            if (line.empty()) {
                if (any)
                    break;           // the blank line closes the section and belongs to it
                section.start = pos; // blank lines before a section are no part of it
                continue;
            }
            any = true;
            if (line[0] == ' ') {
                if (!lastName.empty())
                    section.attributes[lastName] += line.substr(1);
                continue;
            }
            const size_t colon = line.find(": ");
            if (colon == std::string::npos) {
                lastName.clear();
                continue;
            }
            lastName = Lower(line.substr(0, colon));
            section.attributes[lastName] = line.substr(colon + 2);
        }
        section.end = pos;
        if (!any)
            break;
        const auto name = section.attributes.find("name");
        if (name != section.attributes.end())
            section.name = name->second;
        sections.push_back(std::move(section));
    }
    return sections;
}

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
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

struct TDigestWanted {
    THashKind hash;
    std::vector<uint8_t> expected;
};

// Which digests of a section the phone checks: before Android 4.3 only SHA-1 was
// known; from 4.3 on the strongest one the section carries.
std::vector<TDigestWanted> DigestsToCheck(const TSection& section, const std::string& suffix,
                                          int minSdk, const std::string& what) {
    auto find = [&](std::initializer_list<const char*> names) -> const std::string* {
        for (const char* n : names) {
            const auto it = section.attributes.find(Lower(std::string(n) + suffix));
            if (it != section.attributes.end())
                return &it->second;
        }
        return nullptr;
    };
    std::vector<TDigestWanted> wanted;
    auto add = [&](THashKind hash, const std::string& value) {
        const auto bytes = Base64(value);
        if (!bytes)
            Fail(Malformed, "malformed digest of " + what);
        for (const TDigestWanted& w : wanted)
            if (w.hash == hash)
                return;
        wanted.push_back({hash, *bytes});
    };
    if (minSdk < 18) {
        const std::string* sha1 = find({"SHA1", "SHA-1", "SHA"});
        if (!sha1)
            Fail(MemberNotSigned, "no SHA-1 digest of " + what + " for Android before 4.3");
        add(THashKind::Sha1, *sha1);
    }
    if (const std::string* v = find({"SHA-512"}))
        add(THashKind::Sha512, *v);
    else if (find({"SHA-384"}))
        Fail(Unsupported, "SHA-384 digest of " + what);
    else if (const std::string* v256 = find({"SHA-256"}))
        add(THashKind::Sha256, *v256);
    else if (const std::string* v1 = find({"SHA1", "SHA-1", "SHA"}))
        add(THashKind::Sha1, *v1);
    else
        Fail(MemberNotSigned, "no digest of " + what);
    return wanted;
}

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
    if (oid == "2.16.840.1.101.3.4.2.1")
        return THashKind::Sha256;
    if (oid == "2.16.840.1.101.3.4.2.3")
        return THashKind::Sha512;
    return std::nullopt;
}

// The signature algorithms a JAR signature may name with each digest, and from
// which Android version the phone knows the pair (ranges open to the newest).
struct TJarAlgorithm {
    const char* digestOid;
    const char* signatureOid;
    TSignatureKind kind;
    int fromSdk;     // known from this version on
    int gapFrom = 0; // ... except versions gapFrom to gapTo
    int gapTo = -1;
};
const TJarAlgorithm JarAlgorithms[] = {
    {"1.2.840.113549.2.5", "1.2.840.113549.1.1.1", TSignatureKind::RsaPkcs1, 0},
    {"1.2.840.113549.2.5", "1.2.840.113549.1.1.4", TSignatureKind::RsaPkcs1, 0, 9, 20},
    {"1.3.14.3.2.26", "1.2.840.113549.1.1.1", TSignatureKind::RsaPkcs1, 0},
    {"1.3.14.3.2.26", "1.2.840.113549.1.1.5", TSignatureKind::RsaPkcs1, 0},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1", TSignatureKind::RsaPkcs1, 0, 9, 17},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11", TSignatureKind::RsaPkcs1, 0, 9, 17},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.1", TSignatureKind::RsaPkcs1, 18},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13", TSignatureKind::RsaPkcs1, 21},
    {"1.3.14.3.2.26", "1.2.840.10040.4.1", TSignatureKind::Dsa, 0},
    {"1.3.14.3.2.26", "1.2.840.10040.4.3", TSignatureKind::Dsa, 9},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.10040.4.1", TSignatureKind::Dsa, 22},
    {"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.3.2", TSignatureKind::Dsa, 21},
    {"1.3.14.3.2.26", "1.2.840.10045.2.1", TSignatureKind::Ecdsa, 18},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.10045.2.1", TSignatureKind::Ecdsa, 18},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.10045.2.1", TSignatureKind::Ecdsa, 18},
    {"1.3.14.3.2.26", "1.2.840.10045.4.1", TSignatureKind::Ecdsa, 18},
    {"2.16.840.1.101.3.4.2.1", "1.2.840.10045.4.3.2", TSignatureKind::Ecdsa, 21},
    {"2.16.840.1.101.3.4.2.3", "1.2.840.10045.4.3.4", TSignatureKind::Ecdsa, 21},
};

const TJarAlgorithm& JarAlgorithm(const std::string& digestOid, const std::string& signatureOid,
                                  int minSdk, const std::string& block) {
    for (const TJarAlgorithm& a : JarAlgorithms) {
        if (digestOid != a.digestOid || signatureOid != a.signatureOid)
            continue;
        const bool inGap = a.gapFrom <= a.gapTo && minSdk <= a.gapTo;
        if (minSdk < a.fromSdk || inGap)
            Fail(Unsupported, block + ": " + digestOid + " with " + signatureOid +
                                  " unknown to Android " + std::to_string(minSdk));
        return a;
    }
    Fail(Unsupported, block + ": " + digestOid + " with " + signatureOid + " unsupported");
}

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
    try {
        der::TReader top(block);
        der::TReader contentInfo(top.Next(der::Sequence).contents);
        if (der::OidText(contentInfo.Next(der::Oid).contents) != "1.2.840.113549.1.7.2")
            Fail(Malformed, blockName + ": not PKCS#7 SignedData");
        der::TReader explicitContent(contentInfo.Next(der::ContextConstructed(0)).contents);
        der::TReader signedData(explicitContent.Next(der::Sequence).contents);
        signedData.Next(der::Integer);
        signedData.Next(der::Set);      // digest algorithms
        signedData.Next(der::Sequence); // content info (detached: the .SF)
        der::TItem item;
        if (signedData.NextIf(der::ContextConstructed(0), item)) {
            der::TReader certs(item.contents);
            while (!certs.AtEnd()) {
                const der::TItem cert = certs.Next();
                if (cert.tag != der::Sequence)
                    continue; // other certificate formats are of no use here
                try {
                    certificates.push_back(ParseCertificate(cert.encoded));
                } catch (const TCertificateError& e) {
                    Fail(BadCertificate, blockName + ": " + e.what());
                }
            }
        }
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
    for (const der::TItem& info : signerInfos) {
        try {
            der::TReader r(info.contents);
            r.Next(der::Integer);
            const der::TItem sid = r.Next();
            const TCertificate* signer = nullptr;
            if (sid.tag == der::Sequence) {
                der::TReader issuerSerial(sid.contents);
                const der::TItem issuer = issuerSerial.Next(der::Sequence);
                const der::TItem serial = issuerSerial.Next(der::Integer);
                // Names match as Java's X500Principal compares them: by value, whatever
                // string type each side chose.
                const std::string issuerName = CanonicalName(issuer.encoded);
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
            const THashKind hash = *DigestOid(digestOid);
            std::vector<uint8_t> signedBytes;
            if (hasAttributes) {
                // Before Android 4.4 the phone checked signed attributes wrongly and
                // not the .SF's digest in them: such a package is not protected there.
                if (minSdk < 19)
                    Fail(Unsupported, blockName + ": signed attributes unsafe before Android 4.4");
                std::optional<std::vector<uint8_t>> messageDigest;
                bool contentTypeData = false;
                der::TReader attributes(signedAttributes.contents);
                while (!attributes.AtEnd()) {
                    der::TReader attribute(attributes.Next(der::Sequence).contents);
                    const std::string oid = der::OidText(attribute.Next(der::Oid).contents);
                    der::TReader values(attribute.Next(der::Set).contents);
                    const der::TItem value = values.Next();
                    if (oid == "1.2.840.113549.1.9.4" && value.tag == der::OctetString)
                        messageDigest.emplace(value.contents.begin(), value.contents.end());
                    if (oid == "1.2.840.113549.1.9.3" && value.tag == der::Oid)
                        contentTypeData = der::OidText(value.contents) == "1.2.840.113549.1.7.1";
                }
                if (!contentTypeData || !messageDigest)
                    Fail(Malformed, blockName + ": signed attributes incomplete");
                if (*messageDigest != base::crypto::Hash(hash, sf))
                    Fail(BadSignature, blockName + ": signed digest of the .SF differs");
                // The signature covers the attributes as a SET, not as the [0] they are stored as.
                signedBytes.assign(signedAttributes.encoded.begin(),
                                   signedAttributes.encoded.end());
                signedBytes[0] = der::Set;
            } else {
                signedBytes = sf;
            }
            if (base::crypto::Verify(algorithm.kind, hash, signer->publicKeyInfo, signedBytes,
                                     signature.contents))
                return *signer;
            unusableKey =
                unusableKey || !base::crypto::KeySupported(algorithm.kind, signer->publicKeyInfo);
        } catch (const der::TDerError& e) {
            Fail(Malformed, blockName + ": " + e.what());
        }
    }
    Fail(unusableKey ? Unchecked : BadSignature, blockName + " does not verify the signature file");
}

// Members every signer must cover: all but directories and the signature files
// in META-INF itself (those in its subfolders are ordinary members).
bool NeedsDigest(const std::string& name) {
    if (name.empty() || name.back() == '/')
        return false;
    if (!StartsWith(name, "META-INF/"))
        return true;
    const std::string file = name.substr(9);
    if (file.find('/') != std::string::npos)
        return true;
    const std::string lower = Lower(file);
    return !(lower == "manifest.mf" || EndsWith(lower, ".sf") || EndsWith(lower, ".rsa") ||
             EndsWith(lower, ".dsa") || EndsWith(lower, ".ec") || StartsWith(lower, "sig-"));
}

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
    std::set<std::string> names; // members its .SF covers
};

} // namespace

TResult Verify(const std::shared_ptr<const apk::TZipReader>& zip, int minSdk,
               const std::set<int>& foundSchemes) {
    TResult result;
    const std::vector<apk::TZipReader::TEntry>& entries = zip->Entries();
    std::map<std::string, const apk::TZipReader::TEntry*> byName;
    const apk::TZipReader::TEntry* manifestEntry = nullptr;
    std::map<std::string, const apk::TZipReader::TEntry*> sfEntries;
    std::vector<const apk::TZipReader::TEntry*> blockEntries;
    for (const apk::TZipReader::TEntry& entry : entries) {
        if (!byName.emplace(entry.name, &entry).second)
            Fail(Malformed, "duplicate member " + entry.name);
        if (!StartsWith(entry.name, "META-INF/"))
            continue;
        if (!manifestEntry && entry.name == ManifestName)
            manifestEntry = &entry;
        else if (EndsWith(entry.name, ".SF"))
            sfEntries[entry.name] = &entry;
        else if (EndsWith(entry.name, ".RSA") || EndsWith(entry.name, ".DSA") ||
                 EndsWith(entry.name, ".EC"))
            blockEntries.push_back(&entry);
    }
    if (!manifestEntry)
        return result;
    result.present = true;

    const std::vector<uint8_t> manifest = ReadMember(*zip, *manifestEntry);
    const std::vector<TSection> manifestSections = ParseManifest(manifest);
    std::map<std::string, const TSection*> manifestByName;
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
        const std::string sfName = block->name.substr(0, block->name.rfind('.')) + ".SF";
        const auto sf = sfEntries.find(sfName);
        if (sf == sfEntries.end())
            continue;
        signers.push_back({block->name, sfName, {}, {}});
    }
    if (signers.empty())
        Fail(Unsigned, "JAR manifest without signatures");

    std::map<std::string, std::vector<uint8_t>> sfBytes;
    for (TSigner& signer : signers) {
        const std::vector<uint8_t> block = ReadMember(*zip, *byName[signer.blockName]);
        sfBytes[signer.sfName] = ReadMember(*zip, *byName[signer.sfName]);
        signer.certificate = VerifyBlock(block, sfBytes[signer.sfName], minSdk, signer.blockName);
    }

    for (TSigner& signer : signers) {
        const std::vector<TSection> sf = ParseManifest(sfBytes[signer.sfName]);
        if (sf.empty())
            Fail(Malformed, signer.sfName + " is empty");
        const TSection& sfMain = sf[0];
        // A package signed with the APK Signing Block says so here; a phone that knows
        // the block refuses the package when it has been taken off.
        const auto apkSigned = sfMain.attributes.find("x-android-apk-signed");
        if (apkSigned != sfMain.attributes.end()) {
            std::string list = apkSigned->second;
            for (char& c : list)
                if (c == ',')
                    c = ' ';
            size_t at = 0;
            while (at < list.size()) {
                const size_t end = std::min(list.find(' ', at), list.size());
                const std::string id = list.substr(at, end - at);
                at = end + 1;
                if ((id == "2" || id == "3") && !foundSchemes.count(std::stoi(id)))
                    Fail(Stripped, signer.sfName + " says the package was signed with scheme v" +
                                       id + ", which is missing");
            }
        }
        const std::vector<TDigestWanted> whole =
            DigestsToCheck(sfMain, "-Digest-Manifest", minSdk, signer.sfName);
        const bool wholeMatches = DigestsMatch(whole, manifest);
        bool hasMainDigest = false;
        for (const char* n : {"sha1", "sha-1", "sha-256", "sha-512"})
            hasMainDigest |=
                sfMain.attributes.count(std::string(n) + "-digest-manifest-main-attributes") != 0;
        if (hasMainDigest && !manifestSections.empty()) {
            const TSection& main = manifestSections[0];
            const auto wanted =
                DigestsToCheck(sfMain, "-Digest-Manifest-Main-Attributes", minSdk, signer.sfName);
            if (!DigestsMatch(wanted,
                              std::span(manifest).subspan(main.start, main.end - main.start)))
                Fail(Modified, signer.sfName + ": main attributes of the manifest changed");
        }
        for (size_t i = 1; i < sf.size(); ++i) {
            if (!sf[i].name)
                Fail(Malformed, signer.sfName + ": section without a name");
            const std::string& name = *sf[i].name;
            if (!wholeMatches) {
                const auto section = manifestByName.find(name);
                if (section == manifestByName.end())
                    Fail(Modified, signer.sfName + " names " + name + ", the manifest does not");
                const auto wanted = DigestsToCheck(sf[i], "-Digest", minSdk, signer.sfName);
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
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[64 * 1024]);
    for (const apk::TZipReader::TEntry& entry : entries) {
        if (!NeedsDigest(entry.name))
            continue;
        const auto section = manifestByName.find(entry.name);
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
        std::vector<std::unique_ptr<base::crypto::THasher>> hashers;
        for (const TDigestWanted& w : wanted)
            hashers.push_back(std::make_unique<base::crypto::THasher>(w.hash));
        try {
            const std::unique_ptr<base::IStreamReader> reader = apk::OpenMemberReader(zip, entry);
            for (size_t n; (n = reader->Read(std::span<uint8_t>(buffer.get(), 64 * 1024))) != 0;)
                for (auto& h : hashers)
                    h->Update(std::span<const uint8_t>(buffer.get(), n));
        } catch (const base::TDataError& e) {
            Fail(Modified, entry.name + ": " + e.what());
        }
        for (size_t i = 0; i < wanted.size(); ++i)
            if (hashers[i]->Finish() != wanted[i].expected)
                Fail(Modified, entry.name + " changed after signing");
    }
    for (size_t i = 0; i < signers.size(); ++i)
        if (!commonSigners || commonSigners->count(i))
            result.signers.push_back(signers[i].certificate);
    return result;
}

} // namespace signing::v1
