#include "apk/ByteSource.h"
#include "base/ByteOrder.h"

#include "apk/FileSource.h"

#include <algorithm>
#include <cstring>

namespace apk {

void TMemorySource::ReadAt(uint64_t offset, void* buffer, size_t count) const {
    if (offset > FBytes.size() || count > FBytes.size() - offset)
        throw TFormatError("read beyond the end of the data");
    if (count != 0)
        std::memcpy(buffer, FBytes.data() + offset, count);
}

TFileRangeSource::TFileRangeSource(std::shared_ptr<const IRandomAccessFile> file, uint64_t base,
                                   uint64_t size)
    : FFile(std::move(file)), FBase(base), FSize(size) {}

void TFileRangeSource::ReadFile(uint64_t offset, void* buffer, size_t count) const {
    try {
        FFile->ReadAt(FBase + offset, buffer, count);
    } catch (const base::TDataError& e) {
        // A file that is shorter than its archive directory says is damaged data
        // like any other, not a different kind of failure.
        throw TFormatError(e.what());
    }
}

const TFileRangeSource::TBlock& TFileRangeSource::Block(uint64_t index) const {
    TBlock& block = FBlocks[index % BlockCount];
    if (block.index != index) {
        const uint64_t start = index * BlockSize;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(BlockSize, FSize - start));
        block.index = UINT64_MAX;
        block.bytes.resize(length);
        ReadFile(start, block.bytes.data(), length);
        block.index = index;
    }
    return block;
}

void TFileRangeSource::ReadAt(uint64_t offset, void* buffer, size_t count) const {
    if (offset > FSize || count > FSize - offset)
        throw TFormatError("read beyond the end of the data");
    if (count == 0)
        return;
    if (count > BlockSize) {
        ReadFile(offset, buffer, count);
        return;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const TBlock& block = Block(offset / BlockSize);
        const size_t at = static_cast<size_t>(offset % BlockSize);
        const size_t n = std::min(count, block.bytes.size() - at);
        std::memcpy(out, block.bytes.data() + at, n);
        out += n;
        offset += n;
        count -= n;
    }
}

} // namespace apk
