#include "apk/ZipReader.h"
#include "base/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <zlib.h>

namespace apk {
namespace {

constexpr uint32_t LocalHeaderSig = 0x04034b50;
constexpr uint32_t CentralHeaderSig = 0x02014b50;
constexpr uint32_t EndSig = 0x06054b50;
constexpr uint32_t Zip64EndSig = 0x06064b50;
constexpr uint32_t Zip64LocatorSig = 0x07064b50;
constexpr uint32_t DataDescriptorSig = 0x08074b50;
constexpr uint16_t DataDescriptorFlag = 0x0008;
constexpr size_t EndSize = 22;
constexpr size_t Zip64EndSize = 56;
constexpr size_t Zip64LocatorSize = 20;
constexpr size_t CentralHeaderSize = 46;
constexpr size_t LocalHeaderSize = 30;
constexpr size_t MaxCommentSize = 0xFFFF;
// A directory this large would describe over a million members (no package comes
// near), and the entries read from it would take several times its size in memory.
constexpr uint64_t MaxDirectorySize = 64ull * 1024 * 1024;
constexpr size_t ReadChunk = 64 * 1024;

// The reader's name form: "/" and "\" are one separator, A-Z equal a-z, all else as it is.
uint8_t Fold(uint8_t c) {
    if (c == '/')
        return '\\';
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c + ('a' - 'A'));
    return c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<uint8_t>(a[i])) != Fold(static_cast<uint8_t>(b[i])))
            return false;
    return true;
}

// Android's rule for member names: UTF-8 by the shape of its bytes (lead byte,
// then as many continuation bytes as the lead announces; overlong forms and
// surrogates pass) and no NUL anywhere.
bool IsValidEntryName(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(name[i]);
        if (c == 0)
            return false;
        if (c < 0x80)
            continue;
        if ((c & 0xC0) == 0x80 || c >= 0xFE)
            return false;
        for (uint8_t lead = static_cast<uint8_t>(c << 1); lead & 0x80;
             lead = static_cast<uint8_t>(lead << 1)) {
            if (++i == name.size() || (static_cast<uint8_t>(name[i]) & 0xC0) != 0x80)
                return false;
        }
    }
    return true;
}

bool IsBlankName(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<uint8_t>(c) <= 32; });
}

// ZIP64 extended information: the 64-bit values of those fields whose 32-bit
// (16-bit for the disk) field holds all ones, in this order.
void ApplyZip64Extra(const uint8_t* extra, size_t size, TZipReader::TEntry& entry,
                     bool needUnpacked, bool needPacked, bool needOffset) {
    size_t pos = 0;
    while (pos + 4 <= size) {
        const uint16_t id = base::LoadLe16(extra + pos);
        const uint16_t len = base::LoadLe16(extra + pos + 2);
        pos += 4;
        if (len > size - pos)
            break;
        if (id == 0x0001) {
            const uint8_t* p = extra + pos;
            size_t left = len;
            auto take = [&](uint64_t& field) {
                if (left < 8)
                    throw TBadZipFile();
                field = base::LoadLe64(p);
                p += 8;
                left -= 8;
            };
            if (needUnpacked)
                take(entry.uncompressedSize);
            if (needPacked)
                take(entry.compressedSize);
            if (needOffset)
                take(entry.localHeaderOffset);
            return;
        }
        pos += len;
    }
    if (needUnpacked || needPacked || needOffset)
        throw TBadZipFile();
}

struct TDirectory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entries = 0;
    bool zip64 = false;
};

TDirectory LocateDirectory(const IRandomAccessFile& file) {
    const uint64_t fileSize = file.Size();
    if (fileSize < EndSize)
        throw TIncompleteZip();
    // The end record sits at the very end, behind it only its comment (at most 64 KiB).
    const size_t tailSize =
        static_cast<size_t>(std::min<uint64_t>(fileSize, EndSize + MaxCommentSize));
    const uint64_t tailStart = fileSize - tailSize;
    std::vector<uint8_t> tail(tailSize);
    file.ReadAt(tailStart, tail.data(), tail.size());

    size_t end = tailSize - EndSize + 1;
    bool found = false;
    while (end-- > 0) {
        if (base::LoadLe32(&tail[end]) == EndSig) {
            found = true;
            break;
        }
    }
    if (!found)
        throw TIncompleteZip();
    // Android takes the last end record and wants the file to end with its comment:
    // bytes behind it are refused, as is a comment that runs past the end.
    const uint64_t declaredEnd = tailStart + end + EndSize + base::LoadLe16(&tail[end + 20]);
    if (declaredEnd != fileSize)
        throw TZipRefused("Invalid file",
                          "Zip: " + std::to_string(int64_t(fileSize - declaredEnd)) +
                              " extraneous bytes at the end of the central directory");

    const uint8_t* rec = &tail[end];
    TDirectory dir;
    dir.entries = base::LoadLe16(rec + 10);
    dir.size = base::LoadLe32(rec + 12);
    dir.offset = base::LoadLe32(rec + 16);
    uint64_t directoryLimit = tailStart + end; // the directory ends before the end record

    // A ZIP64 locator right before the end record points to the ZIP64 end record,
    // whose values replace the 16- and 32-bit ones.
    if (tailStart + end >= Zip64LocatorSize) {
        uint8_t loc[Zip64LocatorSize];
        file.ReadAt(tailStart + end - Zip64LocatorSize, loc, sizeof loc);
        if (base::LoadLe32(loc) == Zip64LocatorSig) {
            const uint64_t recOffset = base::LoadLe64(loc + 8);
            const uint64_t locatorAt = tailStart + end - Zip64LocatorSize;
            if (recOffset > locatorAt || locatorAt - recOffset < Zip64EndSize)
                throw TBadZipFile();
            uint8_t rec64[Zip64EndSize];
            file.ReadAt(recOffset, rec64, sizeof rec64);
            if (base::LoadLe32(rec64) != Zip64EndSig)
                throw TBadZipFile();
            dir.entries = base::LoadLe64(rec64 + 32);
            dir.size = base::LoadLe64(rec64 + 40);
            dir.offset = base::LoadLe64(rec64 + 48);
            dir.zip64 = true;
            directoryLimit = recOffset;
        }
    }
    if (dir.offset > directoryLimit || dir.size > directoryLimit - dir.offset ||
        dir.size > MaxDirectorySize)
        throw TBadZipFile();
    return dir;
}

// Hands out the central directory's headers through a small window, so that a large
// directory is never held (or zero-filled) as a whole.
class TDirectoryWindow {
  public:
    TDirectoryWindow(const IRandomAccessFile& file, uint64_t offset, uint64_t size)
        : FFile(file), FAt(offset), FLeft(size),
          FBuffer(static_cast<size_t>(std::min<uint64_t>(size, ReadChunk))) {}

    // The next `count` bytes, or nullptr when the directory holds fewer.
    const uint8_t* Peek(size_t count) {
        if (FEnd - FBegin >= count)
            return FBuffer.data() + FBegin;
        if (FEnd - FBegin + FLeft < count)
            return nullptr;
        std::memmove(FBuffer.data(), FBuffer.data() + FBegin, FEnd - FBegin);
        FEnd -= FBegin;
        FBegin = 0;
        if (FBuffer.size() < count)
            FBuffer.resize(count); // one header with long name, extra field and comment
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(FBuffer.size() - FEnd, FLeft));
        FFile.ReadAt(FAt, FBuffer.data() + FEnd, fill);
        FAt += fill;
        FLeft -= fill;
        FEnd += fill;
        return FBuffer.data();
    }
    void Skip(size_t count) { FBegin += count; }

  private:
    const IRandomAccessFile& FFile;
    uint64_t FAt;
    uint64_t FLeft;
    std::vector<uint8_t> FBuffer;
    size_t FBegin = 0;
    size_t FEnd = 0;
};

} // namespace

std::string FoldedMemberName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = static_cast<char>(Fold(static_cast<uint8_t>(c)));
    return folded;
}

TZipReader::TZipReader(std::unique_ptr<IRandomAccessFile> file) : FFile(std::move(file)) {
    const TDirectory dir = LocateDirectory(*FFile);
    FDirectoryOffset = dir.offset;
    FDirectorySize = dir.size;
    // One pass checks every header now, so that a damaged directory fails here and
    // later passes (lookup, extraction) meet only sound headers.
    struct TSpan {
        uint64_t start, end; // the local header, the name and the data at the least
    };
    std::vector<TSpan> spans;
    spans.reserve(
        static_cast<size_t>(std::min<uint64_t>(dir.entries, dir.size / CentralHeaderSize)));
    ForEachEntry([&](const TEntry& e) {
        if (!IsValidEntryName(e.name))
            throw TZipRefused("Invalid entry name",
                              "Zip: invalid file name at entry " + std::to_string(spans.size()));
        // The member must lie before the directory.
        if (e.localHeaderOffset > FDirectoryOffset)
            throw TBadZipFile();
        const uint64_t room = FDirectoryOffset - e.localHeaderOffset;
        const uint64_t least = LocalHeaderSize + e.name.size();
        if (room < least || room - least < e.compressedSize)
            throw TBadZipFile();
        spans.push_back({e.localHeaderOffset, e.localHeaderOffset + least + e.compressedSize});
        return true;
    });
    // Without ZIP64 the 16-bit count wraps for archives of more than 65535 members.
    if (dir.zip64 ? spans.size() != dir.entries : (spans.size() & 0xFFFF) != dir.entries)
        throw TBadZipFile();
    // Members must keep apart: members that share bytes are how zip bombs multiply
    // one stretch of data.
    std::sort(spans.begin(), spans.end(),
              [](const TSpan& a, const TSpan& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end)
            throw TBadZipFile();
    // The archive must begin with a local header: Android refuses anything glued in
    // front of the first member (a DEX file in front of a signed package is read as
    // the DEX by some and as the package by others).
    if (!spans.empty()) {
        uint8_t first[4];
        FFile->ReadAt(0, first, sizeof first);
        if (base::LoadLe32(first) != LocalHeaderSig) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(base::LoadLe32(first)));
            throw TZipRefused("Invalid file",
                              std::string("Zip: Entry at offset zero has invalid LFH signature ") +
                                  hex);
        }
    }
}

void TZipReader::ForEachEntry(const std::function<bool(const TEntry&)>& visit) const {
    TDirectoryWindow window(*FFile, FDirectoryOffset, FDirectorySize);
    TEntry entry; // reused, so that its name keeps its capacity
    for (const uint8_t* sig = window.Peek(4);
         sig != nullptr && base::LoadLe32(sig) == CentralHeaderSig; sig = window.Peek(4)) {
        const uint8_t* h = window.Peek(CentralHeaderSize);
        if (h == nullptr)
            throw TBadZipFile();
        const size_t nameLen = base::LoadLe16(h + 28);
        const size_t extraLen = base::LoadLe16(h + 30);
        const size_t commentLen = base::LoadLe16(h + 32);
        const size_t headerSize = CentralHeaderSize + nameLen + extraLen + commentLen;
        h = window.Peek(headerSize);
        if (h == nullptr)
            throw TBadZipFile();
        entry.flags = base::LoadLe16(h + 8);
        entry.method = base::LoadLe16(h + 10);
        entry.crc32 = base::LoadLe32(h + 16);
        entry.compressedSize = base::LoadLe32(h + 20);
        entry.uncompressedSize = base::LoadLe32(h + 24);
        entry.localHeaderOffset = base::LoadLe32(h + 42);
        entry.name.assign(reinterpret_cast<const char*>(h + CentralHeaderSize), nameLen);
        ApplyZip64Extra(h + CentralHeaderSize + nameLen, extraLen, entry,
                        entry.uncompressedSize == 0xFFFFFFFF, entry.compressedSize == 0xFFFFFFFF,
                        entry.localHeaderOffset == 0xFFFFFFFF);
        entry.isDirectory =
            entry.name.empty() || entry.name.back() == '/' || entry.name.back() == '\\';
        window.Skip(headerSize);
        if (!visit(entry))
            return;
    }
}

const std::vector<TZipReader::TEntry>& TZipReader::Entries() const {
    if (!FEntriesRead) {
        ForEachEntry([this](const TEntry& e) {
            FEntries.push_back(e);
            return true;
        });
        FEntriesRead = true;
    }
    return FEntries;
}

const TZipReader::TEntry* TZipReader::Find(std::string_view member) const {
    if (IsBlankName(member))
        return nullptr;
    if (FEntriesRead) {
        if (!FIndexed) {
            for (size_t i = 0; i < FEntries.size(); ++i)
                if (!FEntries[i].isDirectory)
                    FByName.emplace(FoldedMemberName(FEntries[i].name), i);
            FIndexed = true;
        }
        const auto it = FByName.find(FoldedMemberName(member));
        return it == FByName.end() ? nullptr : &FEntries[it->second];
    }
    // Without the whole list, one pass over the directory finds the entry and keeps
    // only that one.
    const TEntry* found = nullptr;
    ForEachEntry([&](const TEntry& e) {
        if (e.isDirectory || !SameName(e.name, member))
            return true;
        found = &FFound.emplace_back(e);
        return false;
    });
    return found;
}

uint64_t TZipReader::DataOffset(const TEntry& entry, bool* descriptor) const {
    // What Android checks when it looks a member up: the local header must repeat
    // the central directory's name, and, unless a data descriptor follows the data
    // (flag bit 3), its CRC and sizes. The method is taken from the central
    // directory and not compared.
    uint8_t h[LocalHeaderSize];
    if (entry.localHeaderOffset > FDirectoryOffset ||
        FDirectoryOffset - entry.localHeaderOffset <= sizeof h)
        throw TBadZipFile();
    FFile->ReadAt(entry.localHeaderOffset, h, sizeof h);
    if (base::LoadLe32(h) != LocalHeaderSig)
        throw TBadZipFile();
    const uint16_t flags = base::LoadLe16(h + 6);
    if (descriptor)
        *descriptor = (flags & DataDescriptorFlag) != 0;
    const uint16_t nameLen = base::LoadLe16(h + 26);
    const uint16_t extraLen = base::LoadLe16(h + 28);
    if (nameLen != entry.name.size())
        throw TZipRefused("Inconsistent information",
                          "Zip: lfh name length did not match central directory for " + entry.name);
    const uint64_t nameAt = entry.localHeaderOffset + LocalHeaderSize;
    if (FDirectoryOffset - nameAt < nameLen)
        throw TBadZipFile();
    std::string localName(nameLen, '\0');
    FFile->ReadAt(nameAt, localName.data(), nameLen);
    if (localName != entry.name)
        throw TZipRefused("Inconsistent information",
                          "Zip: lfh name did not match central directory");
    if (FDirectoryOffset - nameAt - nameLen < extraLen)
        throw TBadZipFile();
    if (!(flags & DataDescriptorFlag)) {
        TEntry local;
        local.compressedSize = base::LoadLe32(h + 18);
        local.uncompressedSize = base::LoadLe32(h + 22);
        const bool zip64 =
            local.compressedSize == 0xFFFFFFFF || local.uncompressedSize == 0xFFFFFFFF;
        if (zip64) {
            if (local.compressedSize != local.uncompressedSize)
                throw TZipRefused("Invalid file", "Zip: zip64 on Android requires both "
                                                  "compressed and uncompressed length to be "
                                                  "UINT32_MAX");
            std::vector<uint8_t> extra(extraLen);
            FFile->ReadAt(nameAt + nameLen, extra.data(), extra.size());
            ApplyZip64Extra(extra.data(), extra.size(), local, true, true, false);
        }
        if (local.compressedSize != entry.compressedSize ||
            local.uncompressedSize != entry.uncompressedSize ||
            base::LoadLe32(h + 14) != entry.crc32)
            throw TZipRefused("Inconsistent information", "Zip: size/crc32 mismatch");
    }
    // The local name and extra field may differ in length from the central ones
    // (alignment padding lives in the local extra field).
    const uint64_t data = nameAt + nameLen + extraLen;
    const uint64_t fileSize = FFile->Size();
    if (data > fileSize || fileSize - data < entry.compressedSize)
        throw TZipPrematureEnd();
    if (data > FDirectoryOffset || FDirectoryOffset - data < entry.compressedSize)
        throw TBadZipFile();
    return data;
}

// With a data descriptor behind the data (flag bit 3 of the local header), Android
// compares it with the central directory once the member is read: an optional
// signature, the CRC, and the sizes (64-bit ones for a member of 4 GiB or more).
void TZipReader::CheckDataDescriptor(const TEntry& entry, uint64_t data) const {
    uint8_t d[24] = {};
    const uint64_t at = data + (entry.method != 0 ? entry.compressedSize : entry.uncompressedSize);
    const uint64_t size = FFile->Size();
    if (at < size)
        FFile->ReadAt(at, d, static_cast<size_t>(std::min<uint64_t>(sizeof d, size - at)));
    const uint8_t* p = base::LoadLe32(d) == DataDescriptorSig ? d + 4 : d;
    const bool wide = entry.compressedSize >= 0xFFFFFFFF || entry.uncompressedSize >= 0xFFFFFFFF;
    const uint32_t crc = base::LoadLe32(p);
    const uint64_t packed = wide ? base::LoadLe64(p + 4) : base::LoadLe32(p + 4);
    const uint64_t unpacked = wide ? base::LoadLe64(p + 12) : base::LoadLe32(p + 8);
    if (crc != entry.crc32 || packed != entry.compressedSize || unpacked != entry.uncompressedSize)
        throw TZipRefused("Inconsistent information", "Zip: size/crc32 mismatch");
}

TZipReader::TStoredRange TZipReader::StoredRange(const TEntry& entry) const {
    return {DataOffset(entry), entry.compressedSize};
}

namespace {

// Fails for a member this reader cannot unpack, before any of its data is read.
void CheckUnpackable(const TZipReader::TEntry& entry, bool whole) {
    if (entry.flags & 0x0001)
        throw TZipUnsupported("The member \"" + entry.name + "\" is encrypted and cannot be read");
    // Every method but "stored" (0) is read as deflate (8), as Android's ZIP reader
    // reads it: a phone installs a package whose members name another method as long
    // as their bytes inflate.
    if (whole && entry.uncompressedSize > TZipReader::MaxMemberSize)
        throw TZipMemberTooLarge("The member \"" + entry.name + "\" is too large to be read (" +
                                 std::to_string(entry.uncompressedSize) + " bytes, at most " +
                                 std::to_string(TZipReader::MaxMemberSize) + ")");
}

// The raw deflate data of one member, inflated as it is read from the file in chunks.
class TMemberInflater {
  public:
    TMemberInflater(const IRandomAccessFile& file, uint64_t at, uint64_t size)
        : FFile(file), FInAt(at), FInLeft(size),
          FIn(static_cast<size_t>(std::min<uint64_t>(size, ReadChunk))) {
        if (inflateInit2(&FStream, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~TMemberInflater() { inflateEnd(&FStream); }
    TMemberInflater(const TMemberInflater&) = delete;
    TMemberInflater& operator=(const TMemberInflater&) = delete;

    bool Ended() const { return FEnded; }

    // Inflates into `out` until it is full or the stream ends; returns how many bytes came.
    size_t Fill(uint8_t* out, size_t size) {
        size_t produced = 0;
        while (!FEnded && produced < size) {
            const int rc = Step(out + produced, size - produced, produced);
            CheckStep(rc);
        }
        return produced;
    }

    // Inflates the rest of the stream without keeping it and returns its length.
    // The bytes go through a scratch buffer, so a lying size cannot make us hold
    // more than the limit, and more than `most` bytes are named a zip bomb.
    uint64_t SkipRest(uint64_t most, const std::string& name) {
        uint64_t rest = 0;
        uint8_t scratch[4096];
        while (!FEnded) {
            size_t produced = 0;
            const int rc = Step(scratch, sizeof scratch, produced);
            rest += produced;
            if (rest > most)
                throw TZipMemberTooLarge("The member \"" + name +
                                         "\" is too large to be read (more than " +
                                         std::to_string(TZipReader::MaxMemberSize) + " bytes)");
            CheckStep(rc);
        }
        return rest;
    }

  private:
    // One call of inflate, after reading more input if it has none; adds what it
    // wrote to `produced`.
    int Step(uint8_t* to, size_t room, size_t& produced) {
        if (FStream.avail_in == 0 && FInLeft > 0)
            ReadInput();
        FStream.next_out = to;
        FStream.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&FStream, Z_NO_FLUSH);
        produced += room - FStream.avail_out;
        FEnded = rc == Z_STREAM_END;
        return rc;
    }

    void CheckStep(int rc) const {
        if (rc == Z_STREAM_END)
            return;
        if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw TZipCompressionError(); // damaged deflate data
        // inflate stops when its input is used up or its output is full; with room
        // left and no input to come, the data ends before the stream does.
        if (FStream.avail_in == 0 && FInLeft == 0 && (FStream.avail_out > 0 || rc == Z_BUF_ERROR))
            throw TZipPrematureEnd();
    }

    void ReadInput() {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(FInLeft, FIn.size()));
        FFile.ReadAt(FInAt, FIn.data(), n);
        FInAt += n;
        FInLeft -= n;
        FStream.next_in = FIn.data();
        FStream.avail_in = static_cast<uInt>(n);
    }

    const IRandomAccessFile& FFile;
    uint64_t FInAt;
    uint64_t FInLeft;
    std::vector<uint8_t> FIn;
    z_stream FStream{};
    bool FEnded = false;
};

} // namespace

// Reads a member, or (not `whole`) at most `limit` bytes of its start. A whole
// member must come to exactly its stated size.
std::vector<uint8_t> TZipReader::Unpack(const TEntry& entry, uint64_t limit, bool whole,
                                        bool* descriptor) const {
    CheckUnpackable(entry, whole);
    const uint64_t data = DataOffset(entry, descriptor);
    std::vector<uint8_t> out(static_cast<size_t>(std::min(limit, entry.uncompressedSize)));

    if (entry.method == 0) {
        if (entry.compressedSize != entry.uncompressedSize)
            throw TBadZipFile();
        FFile->ReadAt(data, out.data(), out.size());
        return out;
    }

    TMemberInflater inflater(*FFile, data, entry.compressedSize);
    const size_t produced = inflater.Fill(out.data(), out.size());
    if (whole && !inflater.Ended() && inflater.SkipRest(MaxMemberSize - out.size(), entry.name) > 0)
        throw TZipCompressionError(); // longer than its stated size
    if (produced < out.size()) {
        if (whole)
            throw TZipPrematureEnd(); // the stream ended before its stated size
        out.resize(produced);
    }
    return out;
}

std::vector<uint8_t> TZipReader::Extract(const TEntry& entry) const {
    bool descriptor = false;
    std::vector<uint8_t> out = Unpack(entry, entry.uncompressedSize, true, &descriptor);
    if (descriptor)
        CheckDataDescriptor(entry, DataOffset(entry));
    // crc32_z takes a size_t length, so members above 4 GiB (not allowed anyway) need no loop.
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0L, out.data(), out.size()));
    if (crc != entry.crc32)
        throw TZipCompressionError();
    return out;
}

std::vector<uint8_t> TZipReader::ExtractPrefix(const TEntry& entry, size_t maxBytes) const {
    return Unpack(entry, maxBytes, false);
}

} // namespace apk
