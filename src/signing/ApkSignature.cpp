#include "signing/ApkSignature.h"

#include "apk/BinaryXml.h"
#include "base/ByteOrder.h"
#include "base/Crypto.h"
#include "signing/JarSignature.h"
#include "signing/SignatureFault.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>

namespace signing {
namespace {

using base::crypto::THashKind;
using base::crypto::TSignatureKind;
using enum TSignatureFailure;

constexpr uint32_t V2BlockId = 0x7109871a;
constexpr uint32_t V3BlockId = 0xf05368c0;
constexpr uint32_t V31BlockId = 0x1b93ad61;
constexpr uint32_t StrippingProtectionId = 0xbeeff00d; // v2 attribute: v3 was signed too
constexpr uint32_t LineageId = 0x3ba06f8c;             // v3 attribute: the rotation lineage
constexpr uint64_t MaxSigningBlock = 64ull * 1024 * 1024;
constexpr size_t ChunkSize = 1024 * 1024;

// ---- where the parts of the archive lie ----

struct TSections {
    uint64_t directoryOffset = 0;
    uint64_t directorySize = 0;
    uint64_t endOffset = 0; // end-of-central-directory record
    std::vector<uint8_t> end;
};

TSections FindSections(const apk::IRandomAccessFile& file) {
    const uint64_t size = file.Size();
    const uint64_t tail = std::min<uint64_t>(size, 0xffff + 22);
    std::vector<uint8_t> bytes(static_cast<size_t>(tail));
    file.ReadAt(size - tail, bytes.data(), bytes.size());
    // The record whose comment reaches exactly to the end of the file.
    for (size_t at = bytes.size() >= 22 ? bytes.size() - 22 : SIZE_MAX; at != SIZE_MAX; --at) {
        if (base::LoadLe32(&bytes[at]) != 0x06054b50)
            continue;
        if (base::LoadLe16(&bytes[at + 20]) != bytes.size() - at - 22)
            continue;
        TSections s;
        s.endOffset = size - tail + at;
        s.end.assign(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end());
        s.directorySize = base::LoadLe32(&bytes[at + 12]);
        s.directoryOffset = base::LoadLe32(&bytes[at + 16]);
        if (s.directoryOffset + s.directorySize != s.endOffset)
            Fail(Malformed, "central directory not followed by its end record");
        return s;
    }
    Fail(Malformed, "no end of central directory");
}

// ---- little-endian length-prefixed records of the APK Signing Block ----

class TLe {
  public:
    explicit TLe(std::span<const uint8_t> bytes) : FRest(bytes) {}
    bool AtEnd() const { return FRest.empty(); }
    uint32_t U32() {
        Need(4);
        const uint32_t v = base::LoadLe32(FRest.data());
        FRest = FRest.subspan(4);
        return v;
    }
    std::span<const uint8_t> Prefixed() {
        const uint32_t size = U32();
        Need(size);
        const std::span<const uint8_t> v = FRest.first(size);
        FRest = FRest.subspan(size);
        return v;
    }
    std::span<const uint8_t> Rest() const { return FRest; }

  private:
    void Need(uint64_t n) const {
        if (FRest.size() < n)
            Fail(Malformed, "signature record cut short");
    }
    std::span<const uint8_t> FRest;
};

struct TSigningBlock {
    uint64_t offset = 0;
    std::map<uint32_t, std::vector<uint8_t>> pairs;
};

std::optional<TSigningBlock> ReadSigningBlock(const apk::IRandomAccessFile& file,
                                              const TSections& s) {
    if (s.directoryOffset < 32)
        return std::nullopt;
    uint8_t footer[24];
    file.ReadAt(s.directoryOffset - 24, footer, sizeof footer);
    if (std::memcmp(footer + 8, "APK Sig Block 42", 16) != 0)
        return std::nullopt;
    const uint64_t size = base::LoadLe64(footer);
    if (size < 24 || size > s.directoryOffset - 8 || size > MaxSigningBlock)
        Fail(Malformed, "APK Signing Block size out of range");
    TSigningBlock block;
    block.offset = s.directoryOffset - size - 8;
    std::vector<uint8_t> bytes(static_cast<size_t>(size + 8));
    file.ReadAt(block.offset, bytes.data(), bytes.size());
    if (base::LoadLe64(bytes.data()) != size)
        Fail(Malformed, "APK Signing Block sizes differ");
    std::span<const uint8_t> pairs(bytes.data() + 8, bytes.size() - 8 - 24);
    while (!pairs.empty()) {
        if (pairs.size() < 8)
            Fail(Malformed, "APK Signing Block entry cut short");
        const uint64_t length = base::LoadLe64(pairs.data());
        if (length < 4 || length > pairs.size() - 8)
            Fail(Malformed, "APK Signing Block entry out of range");
        const uint32_t id = base::LoadLe32(pairs.data() + 8);
        // The phone takes the first block of each kind; a second one with the same
        // id is never read, whatever it holds.
        block.pairs.emplace(
            id, std::vector<uint8_t>(pairs.begin() + 12,
                                     pairs.begin() + 8 + static_cast<ptrdiff_t>(length)));
        pairs = pairs.subspan(8 + static_cast<size_t>(length));
    }
    return block;
}

// ---- content digests over the whole package ----

enum class TContent { Chunked256, Chunked512, Verity256 };

struct TAlgorithm {
    uint32_t id;
    TSignatureKind kind;
    THashKind hash;
    TContent content;
};
const TAlgorithm Algorithms[] = {
    {0x0101, TSignatureKind::RsaPss, THashKind::Sha256, TContent::Chunked256},
    {0x0102, TSignatureKind::RsaPss, THashKind::Sha512, TContent::Chunked512},
    {0x0103, TSignatureKind::RsaPkcs1, THashKind::Sha256, TContent::Chunked256},
    {0x0104, TSignatureKind::RsaPkcs1, THashKind::Sha512, TContent::Chunked512},
    {0x0201, TSignatureKind::Ecdsa, THashKind::Sha256, TContent::Chunked256},
    {0x0202, TSignatureKind::Ecdsa, THashKind::Sha512, TContent::Chunked512},
    {0x0301, TSignatureKind::Dsa, THashKind::Sha256, TContent::Chunked256},
    {0x0421, TSignatureKind::RsaPkcs1, THashKind::Sha256, TContent::Verity256},
    {0x0423, TSignatureKind::Ecdsa, THashKind::Sha256, TContent::Verity256},
    {0x0425, TSignatureKind::Dsa, THashKind::Sha256, TContent::Verity256},
};
// The Android version from which phones know an algorithm, and how strong its
// content digest is, as the phone ranks them when a signer offers several.
int KnownFromSdk(const TAlgorithm& a) {
    return a.content == TContent::Verity256 ? 28 : 24;
}
int Strength(TContent content) {
    switch (content) {
    case TContent::Chunked256:
        return 0;
    case TContent::Verity256:
        return 1;
    case TContent::Chunked512:
        return 2;
    }
    return 0;
}
const TAlgorithm* FindAlgorithm(uint32_t id) {
    for (const TAlgorithm& a : Algorithms)
        if (a.id == id)
            return &a;
    return nullptr;
}

// The digest that v2 and v3 sign: the package cut into 1 MiB chunks (the members,
// the central directory, and its end record pointing at the signing block instead
// of the directory), each chunk hashed, then the chunk hashes hashed.
class TContentDigests {
  public:
    TContentDigests(const apk::IRandomAccessFile& file, const TSections& s, uint64_t blockOffset,
                    const base::TCancelToken* cancel)
        : FFile(file), FSections(s), FBlockOffset(blockOffset), FCancel(cancel) {}
    const base::TCancelToken* Cancel() const { return FCancel; }

    const std::vector<uint8_t>& Get(TContent kind) {
        const auto known = FDigests.find(kind);
        if (known != FDigests.end())
            return known->second;
        const THashKind hash = kind == TContent::Chunked512 ? THashKind::Sha512 : THashKind::Sha256;
        std::vector<uint8_t> end = FSections.end;
        end[16] = static_cast<uint8_t>(FBlockOffset);
        end[17] = static_cast<uint8_t>(FBlockOffset >> 8);
        end[18] = static_cast<uint8_t>(FBlockOffset >> 16);
        end[19] = static_cast<uint8_t>(FBlockOffset >> 24);
        std::vector<uint8_t> chunkDigests;
        uint32_t chunks = 0;
        std::vector<uint8_t> buffer(ChunkSize);
        auto digestRange = [&](uint64_t offset, uint64_t size, const uint8_t* memory) {
            while (size > 0) {
                CheckCancelled(FCancel);
                const size_t n = static_cast<size_t>(std::min<uint64_t>(size, ChunkSize));
                const uint8_t* data = memory;
                if (!memory) {
                    FFile.ReadAt(offset, buffer.data(), n);
                    data = buffer.data();
                }
                uint8_t prefix[5] = {0xa5, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                     static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
                base::crypto::THasher h(hash);
                h.Update(prefix);
                h.Update(std::span<const uint8_t>(data, n));
                const std::vector<uint8_t> d = h.Finish();
                chunkDigests.insert(chunkDigests.end(), d.begin(), d.end());
                ++chunks;
                offset += n;
                size -= n;
                if (memory)
                    memory += n;
            }
        };
        digestRange(0, FBlockOffset, nullptr);
        digestRange(FSections.directoryOffset, FSections.directorySize, nullptr);
        digestRange(0, end.size(), end.data());
        uint8_t prefix[5] = {0x5a, static_cast<uint8_t>(chunks), static_cast<uint8_t>(chunks >> 8),
                             static_cast<uint8_t>(chunks >> 16),
                             static_cast<uint8_t>(chunks >> 24)};
        base::crypto::THasher top(hash);
        top.Update(prefix);
        top.Update(chunkDigests);
        return FDigests[kind] = top.Finish();
    }

  private:
    const apk::IRandomAccessFile& FFile;
    const TSections& FSections;
    uint64_t FBlockOffset;
    const base::TCancelToken* FCancel;
    std::map<TContent, std::vector<uint8_t>> FDigests;
};

// ---- v2, v3 and v3.1 signers ----

struct TBlockSigner {
    TCertificate certificate;
    uint32_t minSdk = 0;
    uint32_t maxSdk = 0x7fffffff;
    std::vector<TCertificate> lineage;
    bool claimsV3 = false; // v2's stripping protection: the package was signed with v3 too
};

TCertificate Certificate(std::span<const uint8_t> der, const std::string& scheme) {
    try {
        return ParseCertificate(der);
    } catch (const TCertificateError& e) {
        Fail(BadCertificate, scheme + ": " + e.what());
    }
}

// The v3 rotation lineage: each certificate signed by the key of the one before.
std::vector<TCertificate> ReadLineage(std::span<const uint8_t> bytes, const std::string& scheme) {
    TLe r(bytes);
    if (r.U32() != 1)
        Fail(Malformed, scheme + ": unknown lineage version");
    std::vector<TCertificate> lineage;
    uint32_t previousAlgorithm = 0;
    while (!r.AtEnd()) {
        TLe node(r.Prefixed());
        const std::span<const uint8_t> signedData = node.Prefixed();
        node.U32(); // flags: what the platform lets a past signer do; not a validity matter
        const uint32_t algorithm = node.U32();
        const std::span<const uint8_t> signature = node.Prefixed();
        TLe data(signedData);
        TCertificate certificate = Certificate(data.Prefixed(), scheme + " lineage");
        const uint32_t signedAlgorithm = data.U32();
        if (!lineage.empty()) {
            const TAlgorithm* a = FindAlgorithm(previousAlgorithm);
            if (!a || signedAlgorithm != previousAlgorithm)
                Fail(Malformed, scheme + ": lineage algorithm mismatch");
            if (!base::crypto::Verify(a->kind, a->hash, lineage.back().publicKeyInfo, signedData,
                                      signature))
                Fail(KeyFailure(a->kind, lineage.back().publicKeyInfo),
                     scheme + ": lineage certificate not signed by its predecessor");
        }
        lineage.push_back(std::move(certificate));
        previousAlgorithm = algorithm;
    }
    return lineage;
}

// Checks every signer of one scheme's block; `v3` selects v3's layout (SDK ranges).
std::vector<TBlockSigner> VerifyBlock(std::span<const uint8_t> value, bool v3, int minSdk,
                                      const std::string& scheme, TContentDigests& content) {
    std::vector<TBlockSigner> result;
    TLe outer(value);
    TLe signers(outer.Prefixed());
    if (signers.AtEnd())
        Fail(Malformed, scheme + ": no signers");
    // v2 takes at most ten signers; v3's ranges of Android versions bound its own.
    if (!v3) {
        TLe count(signers);
        size_t n = 0;
        while (!count.AtEnd() && n <= MaxSigners) {
            count.Prefixed();
            ++n;
        }
        if (n > MaxSigners)
            Fail(TooManySigners, scheme + ": more signers than the phone takes");
    }
    while (!signers.AtEnd()) {
        TLe signer(signers.Prefixed());
        const std::span<const uint8_t> signedData = signer.Prefixed();
        TBlockSigner out;
        if (v3) {
            out.minSdk = signer.U32();
            out.maxSdk = signer.U32();
        }
        TLe signatures(signer.Prefixed());
        const std::span<const uint8_t> publicKey = signer.Prefixed();

        // Of the signatures the phone knows, only the strongest of each generation is
        // checked (first of equals): those a phone from 7.0 on knows, and the verity
        // ones from 9 on. Copies of a signature, however many, cost nothing more.
        std::vector<uint32_t> signatureIds;
        struct TChosen {
            const TAlgorithm* algorithm = nullptr;
            std::span<const uint8_t> signature;
        };
        std::map<int, TChosen> strongest; // by the Android version that knows the algorithm
        while (!signatures.AtEnd()) {
            TLe s(signatures.Prefixed());
            const uint32_t id = s.U32();
            const std::span<const uint8_t> signature = s.Prefixed();
            signatureIds.push_back(id);
            const TAlgorithm* a = FindAlgorithm(id);
            if (!a)
                continue; // a newer algorithm: the phone skips it too
            TChosen& chosen = strongest[KnownFromSdk(*a)];
            if (!chosen.algorithm || Strength(a->content) > Strength(chosen.algorithm->content))
                chosen = {a, signature};
        }
        if (strongest.empty())
            Fail(Unsupported, scheme + ": no known signature algorithm");
        if (strongest.begin()->first > minSdk)
            Fail(Unsupported,
                 scheme + ": no signature algorithm known to Android " + std::to_string(minSdk));
        std::set<TContent> verifiedContent;
        for (const auto& [fromSdk, chosen] : strongest) {
            CheckCancelled(content.Cancel());
            const TAlgorithm* a = chosen.algorithm;
            if (!base::crypto::Verify(a->kind, a->hash, publicKey, signedData, chosen.signature))
                Fail(KeyFailure(a->kind, publicKey), scheme + ": signature does not verify");
            verifiedContent.insert(a->content);
        }

        TLe data(signedData);
        TLe digests(data.Prefixed());
        TLe certificates(data.Prefixed());
        if (v3) {
            if (data.U32() != out.minSdk || data.U32() != out.maxSdk)
                Fail(Malformed, scheme + ": signed SDK range differs");
        }
        TLe attributes(data.Prefixed());

        // Every digest record of a kind whose signature verified must match; each kind
        // is computed once over the package, however many records name it.
        std::vector<uint32_t> digestIds;
        bool checked = false;
        while (!digests.AtEnd()) {
            TLe d(digests.Prefixed());
            const uint32_t id = d.U32();
            const std::span<const uint8_t> digest = d.Prefixed();
            digestIds.push_back(id);
            const TAlgorithm* a = FindAlgorithm(id);
            if (!a || !verifiedContent.count(a->content) || a->content == TContent::Verity256)
                continue;
            const std::vector<uint8_t>& actual = content.Get(a->content);
            if (!std::equal(digest.begin(), digest.end(), actual.begin(), actual.end()))
                Fail(Modified, scheme + ": package contents changed after signing");
            checked = true;
        }
        if (digestIds != signatureIds)
            Fail(Malformed, scheme + ": digests and signatures name different algorithms");
        // The verity digest (a Merkle tree over 4 KiB pages) is not computed here: a
        // package signed with it alone is left to the phone.
        if (!checked)
            Fail(Unchecked, scheme + ": only a verity digest, which is not computed here");

        if (certificates.AtEnd())
            Fail(Malformed, scheme + ": no certificate");
        out.certificate = Certificate(certificates.Prefixed(), scheme);
        if (!std::equal(publicKey.begin(), publicKey.end(), out.certificate.publicKeyInfo.begin(),
                        out.certificate.publicKeyInfo.end()))
            Fail(BadCertificate, scheme + ": public key differs from the certificate's");

        while (!attributes.AtEnd()) {
            TLe attribute(attributes.Prefixed());
            const uint32_t id = attribute.U32();
            if (!v3 && id == StrippingProtectionId) {
                TLe v(attribute.Rest());
                out.claimsV3 = out.claimsV3 || v.U32() == 3;
            } else if (v3 && id == LineageId) {
                out.lineage = ReadLineage(attribute.Rest(), scheme);
                if (out.lineage.empty() || out.lineage.back().der != out.certificate.der)
                    Fail(Malformed, scheme + ": lineage does not end with the signer");
            }
        }
        result.push_back(std::move(out));
    }
    return result;
}

// v3 signers must cover every Android version from `fromSdk` to `toSdk` without gaps.
void CheckSdkCoverage(std::vector<TBlockSigner>& signers, uint32_t fromSdk, uint32_t toSdk,
                      const std::string& scheme) {
    std::sort(signers.begin(), signers.end(),
              [](const TBlockSigner& a, const TBlockSigner& b) { return a.minSdk < b.minSdk; });
    uint64_t next = 0;
    bool first = true;
    for (const TBlockSigner& s : signers) {
        if (s.minSdk > s.maxSdk)
            Fail(Malformed, scheme + ": signer with an empty SDK range");
        if (!first && s.minSdk != next)
            Fail(Malformed, scheme + ": signers' SDK ranges overlap or leave a gap");
        next = static_cast<uint64_t>(s.maxSdk) + 1;
        first = false;
    }
    if (signers.front().minSdk > fromSdk || signers.back().maxSdk < toSdk)
        Fail(Malformed, scheme + ": signers do not cover every Android version");
}

bool SameCertificates(const std::vector<TCertificate>& a, const std::vector<TCertificate>& b) {
    std::set<std::string> x, y; // by fingerprint
    for (const TCertificate& c : a)
        x.insert(c.sha256);
    for (const TCertificate& c : b)
        y.insert(c.sha256);
    return x == y;
}

std::vector<TCertificate> CertificatesOf(const std::vector<TBlockSigner>& signers) {
    std::vector<TCertificate> out;
    for (const TBlockSigner& s : signers)
        out.push_back(s.certificate);
    return out;
}

void Verify(const std::shared_ptr<const apk::TZipReader>& zip, TPackageSdk sdk,
            TSignatureReport& report, const base::TCancelToken* cancel) {
    const int minSdk = sdk.minSdk;
    const apk::IRandomAccessFile& file = zip->File();
    const TSections sections = FindSections(file);
    const std::optional<TSigningBlock> block = ReadSigningBlock(file, sections);
    std::set<int> found;
    std::vector<TBlockSigner> v31, v3, v2;
    std::optional<TContentDigests> content;
    if (block)
        content.emplace(file, sections, block->offset, cancel);
    auto blockValue = [&](uint32_t id) -> const std::vector<uint8_t>* {
        if (!block)
            return nullptr;
        const auto it = block->pairs.find(id);
        return it == block->pairs.end() ? nullptr : &it->second;
    };

    // A package for phones older than 7.0 carries a JAR signature too, which means
    // unpacking and hashing every member; that runs beside the block's whole-file
    // digest. It is told the schemes the block holds: were one of them not to verify,
    // that fault is reported first and the JAR result is never looked at.
    std::future<v1::TResult> jarAhead;
    if (block && minSdk < 24) {
        std::set<int> present;
        for (const auto& [id, scheme] : {std::pair{V31BlockId, 31}, {V3BlockId, 3}, {V2BlockId, 2}})
            if (block->pairs.count(id))
                present.insert(scheme);
        jarAhead = std::async(std::launch::async, [zip, minSdk, present, cancel] {
            return v1::Verify(zip, minSdk, present, cancel);
        });
    }

    // Newest first, as Android tries them: v3.1 (Android 13 on), v3 (9 on), v2 (7.0 on).
    uint32_t rotationMinSdk = 0;
    if (const auto* value = blockValue(V31BlockId)) {
        v31 = VerifyBlock(*value, true, std::max(minSdk, 33), "v3.1", *content);
        CheckSdkCoverage(v31, static_cast<uint32_t>(std::max(minSdk, 33)), 0x7fffffff, "v3.1");
        rotationMinSdk = v31.front().minSdk;
        found.insert(31);
    }
    if (minSdk < 33 || found.empty()) {
        if (const auto* value = blockValue(V3BlockId)) {
            v3 = VerifyBlock(*value, true, std::max(minSdk, 28), "v3", *content);
            CheckSdkCoverage(v3, static_cast<uint32_t>(std::max(minSdk, 28)),
                             rotationMinSdk ? rotationMinSdk - 1 : 0x7fffffff, "v3");
            found.insert(3);
        } else if (found.count(31)) {
            Fail(Malformed, "v3.1 signature without a v3 signature");
        }
    }
    if (minSdk < 28 || found.empty()) {
        if (const auto* value = blockValue(V2BlockId)) {
            v2 = VerifyBlock(*value, false, std::max(minSdk, 24), "v2", *content);
            for (const TBlockSigner& s : v2)
                if (s.claimsV3 && !found.count(3))
                    Fail(Stripped,
                         "v2 says the package was signed with scheme v3, which is missing");
            found.insert(2);
        }
    }
    // Android 8.0 on refuses a package that asks for the stricter sandbox (version 2)
    // without a v2 or newer signature.
    if (found.empty() && sdk.targetSandboxVersion > 1)
        Fail(SandboxNeedsV2, "target sandbox version 2 needs scheme v2 or newer");
    v1::TResult jar;
    if (minSdk < 24 || found.empty()) {
        jar = jarAhead.valid() ? jarAhead.get() : v1::Verify(zip, minSdk, found, cancel);
        if (!jar.present) {
            if (found.empty())
                Fail(Unsigned, "no signature");
            Fail(Unsigned, "no JAR signature, which Android before 7.0 needs");
        }
    }
    // Android 11 refuses packages that target it (or later) with JAR signing alone.
    if (found.empty() && sdk.targetSdk >= 30)
        Fail(SchemeTooOld, "a package targeting Android 11 or later needs scheme v2 or newer");
    report.v1 = jar.present;
    report.v2 = !v2.empty();
    report.v3 = !v3.empty();
    report.v31 = !v31.empty();

    if (report.v1 && report.v2 && !SameCertificates(jar.signers, CertificatesOf(v2)))
        Fail(SignersDiffer, "JAR and v2 signers differ");
    if ((report.v3 || report.v31) && (report.v1 || report.v2)) {
        const std::vector<TCertificate> old = report.v1 ? jar.signers : CertificatesOf(v2);
        if (old.size() != 1)
            Fail(SignersDiffer, "v3 allows one past signer, the older schemes name several");
        const std::vector<TBlockSigner>& newest = report.v3 ? v3 : v31;
        const std::vector<TCertificate>& lineage = newest.back().lineage;
        if (lineage.empty()) {
            if (newest.size() != 1 || newest.front().certificate.der != old.front().der)
                Fail(SignersDiffer, "v3 signer differs from the older schemes'");
        } else if (lineage.front().der != old.front().der) {
            Fail(SignersDiffer, "older schemes' signer is not where v3's lineage starts");
        }
    }

    const std::vector<TBlockSigner>& current = report.v31 ? v31 : report.v3 ? v3 : v2;
    if (!current.empty()) {
        report.signers.push_back(current.back().certificate);
        if (current.size() > 1 && !report.v3 && !report.v31)
            report.signers = CertificatesOf(current);
        report.lineage = current.back().lineage;
    } else {
        report.signers = jar.signers;
    }
    report.verified = true;
}

} // namespace

TSignatureReport VerifyApkSignatures(std::shared_ptr<const apk::TZipReader> zip, TPackageSdk sdk,
                                     const base::TCancelToken* cancel) {
    TSignatureReport report;
    try {
        Verify(zip, sdk, report, cancel);
    } catch (const TSignatureFault& fault) {
        report = TSignatureReport{};
        report.failure = fault.kind;
        report.detail = fault.detail;
    } catch (const base::TDataError& e) {
        report = TSignatureReport{};
        report.failure = Malformed;
        report.detail = e.what();
    }
    return report;
}

namespace {

// An SDK attribute: a number, or a codename ("Q") for a preview of the next
// version, newer than any released one.
std::optional<int> SdkValue(const apk::TXmlTree& tree, uint32_t attr) {
    const int index = tree.IndexOfAttribute(attr);
    if (index < 0)
        return std::nullopt;
    apk::TResValue value;
    tree.AttributeValue(static_cast<size_t>(index), value);
    if (value.IsInt())
        return static_cast<int>(value.data);
    if (const std::string* text = tree.AttributeString(static_cast<size_t>(index))) {
        int number = 0;
        for (char c : *text) {
            if (c < '0' || c > '9' || number > 100000)
                return 10000;
            number = number * 10 + (c - '0');
        }
        return number;
    }
    return std::nullopt;
}

} // namespace

TPackageSdk ReadPackageSdk(const apk::TZipReader& zip) {
    TPackageSdk sdk;
    const apk::TZipReader::TEntry* entry = zip.Find("AndroidManifest.xml");
    if (!entry)
        return sdk;
    apk::TXmlTree tree;
    try {
        if (!tree.Load(zip.Extract(*entry)))
            return sdk;
    } catch (const apk::TFormatError&) {
        throw; // a manifest whose chunks do not hold together, as a damaged element below
    } catch (const base::TDataError&) {
        return sdk;
    }
    constexpr uint32_t MinSdkVersionAttr = 0x0101020c;
    constexpr uint32_t TargetSdkVersionAttr = 0x01010270;
    constexpr uint32_t TargetSandboxVersionAttr = 0x0101054c;
    bool root = true;
    for (apk::TXmlTree::TEvent e = tree.Next();
         e != apk::TXmlTree::EndDocument && e != apk::TXmlTree::BadDocument; e = tree.Next()) {
        const std::string* name = e == apk::TXmlTree::StartTag ? tree.ElementName() : nullptr;
        if (name && root) {
            // The sandbox version is the top element's (<manifest>); 1 when absent.
            root = false;
            sdk.targetSandboxVersion = SdkValue(tree, TargetSandboxVersionAttr).value_or(1);
            continue;
        }
        if (!name || *name != "uses-sdk")
            continue;
        sdk.minSdk = SdkValue(tree, MinSdkVersionAttr).value_or(1);
        sdk.targetSdk = SdkValue(tree, TargetSdkVersionAttr).value_or(sdk.minSdk);
        break;
    }
    return sdk;
}

} // namespace signing
