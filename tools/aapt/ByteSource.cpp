#include "aapt/ByteSource.h"

#include "apk/FileSource.h"

#include <cstring>

namespace aapt {

uint8_t IByteSource::U8(uint64_t offset) const {
    uint8_t b;
    Read(offset, &b, 1);
    return b;
}

uint16_t IByteSource::U16(uint64_t offset) const {
    uint8_t b[2];
    Read(offset, b, 2);
    return Get16(b);
}

uint32_t IByteSource::U32(uint64_t offset) const {
    uint8_t b[4];
    Read(offset, b, 4);
    return Get32(b);
}

void TMemorySource::Read(uint64_t offset, void* buffer, size_t count) const {
    if (offset > FBytes.size() || count > FBytes.size() - offset)
        throw TFormatError("read beyond the end of the data");
    if (count != 0)
        std::memcpy(buffer, FBytes.data() + offset, count);
}

TFileRangeSource::TFileRangeSource(std::shared_ptr<const apk::IRandomAccessFile> file,
                                   uint64_t base, uint64_t size)
    : FFile(std::move(file)), FBase(base), FSize(size) {}

void TFileRangeSource::Read(uint64_t offset, void* buffer, size_t count) const {
    if (offset > FSize || count > FSize - offset)
        throw TFormatError("read beyond the end of the data");
    if (count == 0)
        return;
    try {
        FFile->ReadAt(FBase + offset, buffer, count);
    } catch (const apk::TApkError& e) {
        // A file that is shorter than its archive directory says is damaged data
        // like any other, not a different kind of failure.
        throw TFormatError(e.what());
    }
}

} // namespace aapt
