#include "apk/MemberStream.h"

#include "apk/ByteSource.h"

#include <algorithm>
#include <deque>
#include <new>
#include <vector>
#include <zlib.h>

namespace apk {
namespace {

constexpr size_t InputChunk = 64 * 1024;
constexpr size_t BlockSize = 64 * 1024;
constexpr size_t CachedBlocks = 8;

class TMemberReader final : public base::IStreamReader {
  public:
    TMemberReader(std::shared_ptr<const TZipReader> archive, const TZipReader::TEntry& entry)
        : FArchive(std::move(archive)), FEntry(entry) {
        CheckMemberSizes(FEntry);
        if (FEntry.flags & 0x0001)
            throw TZipUnsupported("The member \"" + FEntry.name +
                                  "\" is encrypted and cannot be read");
        if (FEntry.method == 0 && FEntry.compressedSize != FEntry.uncompressedSize)
            throw TBadZipFile();
        FInAt = FArchive->StoredRange(FEntry).offset;
        FInLeft = FEntry.compressedSize;
        // Any method but "stored" is inflated, as Android's ZIP reader does.
        if (FEntry.method != 0) {
            if (inflateInit2(&FZs, -MAX_WBITS) != Z_OK)
                throw std::bad_alloc();
            FInflating = true;
            FIn.resize(static_cast<size_t>(std::min<uint64_t>(FInLeft, InputChunk)));
        }
    }
    ~TMemberReader() override {
        if (FInflating)
            inflateEnd(&FZs);
    }
    TMemberReader(const TMemberReader&) = delete;
    TMemberReader& operator=(const TMemberReader&) = delete;

    uint64_t Size() const override { return FEntry.uncompressedSize; }

    size_t Read(std::span<uint8_t> data) override {
        uint8_t* const buffer = data.data();
        const size_t capacity = data.size();
        const uint64_t left = FEntry.uncompressedSize - FProduced;
        if (left == 0) {
            Finish();
            return 0;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left));
        if (want == 0)
            return 0;
        const size_t got = FInflating ? Inflate(buffer, want) : Copy(buffer, want);
        FCrc = static_cast<uint32_t>(crc32_z(FCrc, buffer, got));
        FProduced += got;
        if (FProduced == FEntry.uncompressedSize)
            Finish(); // the last bytes go out only when the whole member checks
        return got;
    }

  private:
    size_t Copy(uint8_t* buffer, size_t want) {
        FArchive->File().ReadAt(FInAt, buffer, want);
        FInAt += want;
        FInLeft -= want;
        return want;
    }

    void Refill() {
        if (FZs.avail_in == 0 && FInLeft > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(FInLeft, FIn.size()));
            FArchive->File().ReadAt(FInAt, FIn.data(), n);
            FInAt += n;
            FInLeft -= n;
            FZs.next_in = FIn.data();
            FZs.avail_in = static_cast<uInt>(n);
        }
    }

    // Inflates until at least one byte came out (or the stream ended).
    size_t Inflate(uint8_t* buffer, size_t want) {
        FZs.next_out = buffer;
        FZs.avail_out = static_cast<uInt>(std::min<size_t>(want, 1u << 30));
        const uInt room = FZs.avail_out;
        while (FZs.avail_out == room) {
            if (FStreamEnded)
                throw TZipPrematureEnd(); // the stream ended before its stated size
            Refill();
            const int rc = inflate(&FZs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                FStreamEnded = true;
            else if (rc == Z_MEM_ERROR)
                throw std::bad_alloc();
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw TZipCompressionError();
            else if (FZs.avail_in == 0 && FInLeft == 0 && FZs.avail_out == room)
                throw TZipPrematureEnd();
        }
        return room - FZs.avail_out;
    }

    void Finish() {
        if (FFinished)
            return;
        if (FInflating && !FStreamEnded) {
            // The stated size is reached: the stream must end here, with no byte more.
            uint8_t extra;
            for (;;) {
                Refill();
                FZs.next_out = &extra;
                FZs.avail_out = 1;
                const int rc = inflate(&FZs, Z_NO_FLUSH);
                if (FZs.avail_out == 0)
                    throw TZipBomb("安装包中的文件 \"" + FEntry.name +
                                   "\" 解压后比它声明的大小更大，可能是恶意构造的压缩包");
                if (rc == Z_STREAM_END)
                    break;
                if (rc == Z_MEM_ERROR)
                    throw std::bad_alloc();
                if (rc != Z_OK && rc != Z_BUF_ERROR)
                    throw TZipCompressionError();
                if (FZs.avail_in == 0 && FInLeft == 0)
                    throw TZipPrematureEnd();
            }
        }
        if (FCrc != FEntry.crc32)
            throw TZipCompressionError();
        FFinished = true;
    }

    std::shared_ptr<const TZipReader> FArchive;
    TZipReader::TEntry FEntry;
    uint64_t FInAt = 0;
    uint64_t FInLeft = 0;
    uint64_t FProduced = 0;
    uint32_t FCrc = 0;
    bool FInflating = false;
    bool FStreamEnded = false;
    bool FFinished = false;
    z_stream FZs{};
    std::vector<uint8_t> FIn;
};

class TStoredMemberFile final : public IRandomAccessFile {
  public:
    TStoredMemberFile(std::shared_ptr<const TZipReader> archive, uint64_t offset, uint64_t size)
        : FArchive(std::move(archive)), FOffset(offset), FSize(size) {}
    uint64_t Size() const override { return FSize; }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        if (offset > FSize || count > FSize - offset)
            throw base::TDataError("Premature end of file reached");
        FArchive->File().ReadAt(FOffset + offset, buffer, count);
    }

  private:
    std::shared_ptr<const TZipReader> FArchive;
    uint64_t FOffset;
    uint64_t FSize;
};

class TInflatedMemberFile final : public IRandomAccessFile {
  public:
    TInflatedMemberFile(std::shared_ptr<const TZipReader> archive, const TZipReader::TEntry& entry)
        : FArchive(std::move(archive)), FEntry(entry) {
        CheckMemberSizes(FEntry);
    }
    uint64_t Size() const override { return FEntry.uncompressedSize; }

    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        if (offset > Size() || count > Size() - offset)
            throw base::TDataError("Premature end of file reached");
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const uint64_t index = offset / BlockSize;
            const std::vector<uint8_t>& block = Block(index);
            const size_t at = static_cast<size_t>(offset - index * BlockSize);
            const size_t n = std::min(count, block.size() - at);
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), n, out);
            out += n;
            offset += n;
            count -= n;
        }
    }

  private:
    struct TBlock {
        uint64_t index;
        std::vector<uint8_t> bytes;
    };

    const std::vector<uint8_t>& Block(uint64_t index) const {
        for (const TBlock& b : FCache)
            if (b.index == index)
                return b.bytes;
        if (!FReader || FNextBlock > index) {
            FReader = OpenMemberReader(FArchive, FEntry);
            FNextBlock = 0;
        }
        while (FNextBlock <= index) {
            std::vector<uint8_t> bytes(static_cast<size_t>(
                std::min<uint64_t>(BlockSize, Size() - FNextBlock * BlockSize)));
            size_t filled = 0;
            while (filled < bytes.size()) {
                const size_t n =
                    FReader->Read(std::span<uint8_t>(bytes.data() + filled, bytes.size() - filled));
                if (n == 0)
                    throw TZipPrematureEnd();
                filled += n;
            }
            if (FCache.size() == CachedBlocks)
                FCache.pop_front();
            FCache.push_back({FNextBlock++, std::move(bytes)});
        }
        return FCache.back().bytes;
    }

    std::shared_ptr<const TZipReader> FArchive;
    TZipReader::TEntry FEntry;
    mutable std::unique_ptr<base::IStreamReader> FReader;
    mutable uint64_t FNextBlock = 0;
    mutable std::deque<TBlock> FCache;
};

} // namespace

void CheckMemberSizes(const TZipReader::TEntry& entry) {
    // Deflate's best ratio is 1032 to 1 (258 bytes from one 2-bit code); a little
    // room for the block headers of small members.
    const bool impossible =
        entry.method != 0 && entry.uncompressedSize / 1032 > entry.compressedSize + 64;
    if (impossible || entry.uncompressedSize > MaxPartSize)
        throw TZipBomb("安装包中的文件 \"" + entry.name + "\" 声明的解压大小（" +
                       std::to_string(entry.uncompressedSize) +
                       " 字节）不可能或过大，可能是恶意构造的压缩包");
}

std::unique_ptr<base::IStreamReader> OpenMemberReader(std::shared_ptr<const TZipReader> archive,
                                                      const TZipReader::TEntry& entry) {
    return std::make_unique<TMemberReader>(std::move(archive), entry);
}

std::unique_ptr<IRandomAccessFile> OpenMemberFile(std::shared_ptr<const TZipReader> archive,
                                                  const TZipReader::TEntry& entry) {
    CheckMemberSizes(entry);
    if (entry.method == 0 && !(entry.flags & 0x0001)) {
        if (entry.compressedSize != entry.uncompressedSize)
            throw TBadZipFile();
        const uint64_t offset = archive->StoredRange(entry).offset;
        return std::make_unique<TStoredMemberFile>(std::move(archive), offset,
                                                   entry.uncompressedSize);
    }
    return std::make_unique<TInflatedMemberFile>(std::move(archive), entry);
}

std::unique_ptr<IRandomAccessFile> MemberSource(const TZipReader& zip,
                                                std::shared_ptr<const IRandomAccessFile> file,
                                                const TZipReader::TEntry& entry) {
    const bool encrypted = (entry.flags & 1) != 0;
    if (file && entry.method == 0 && !encrypted && entry.compressedSize == entry.uncompressedSize) {
        const auto range = zip.StoredRange(entry);
        return std::make_unique<TFileRangeSource>(std::move(file), range.offset, range.size);
    }
    return std::make_unique<TMemorySource>(zip.Extract(entry));
}

} // namespace apk
