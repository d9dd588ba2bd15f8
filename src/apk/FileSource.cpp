#include "apk/FileSource.h"
#include "base/ByteOrder.h"

#include <cstring>

namespace apk {

TFileOpenError::TFileOpenError(const std::string& utf8Path, const std::string& reason)
    : base::TDataError("Cannot open file \"" + utf8Path + "\". " + reason) {}

namespace {

class TMemoryFile final : public IRandomAccessFile {
  public:
    explicit TMemoryFile(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}

    uint64_t Size() const override { return FBytes.size(); }

    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        // Written so that offset + count cannot wrap around.
        if (offset > FBytes.size() || count > FBytes.size() - offset)
            throw base::TDataError("Premature end of file reached");
        if (count != 0)
            std::memcpy(buffer, FBytes.data() + offset, count);
    }

  private:
    std::vector<uint8_t> FBytes;
};

} // namespace

namespace {

class TSharedFile final : public IRandomAccessFile {
  public:
    explicit TSharedFile(std::shared_ptr<const IRandomAccessFile> file) : FFile(std::move(file)) {}
    uint64_t Size() const override { return FFile->Size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        FFile->ReadAt(offset, buffer, count);
    }

  private:
    std::shared_ptr<const IRandomAccessFile> FFile;
};

} // namespace

std::unique_ptr<IRandomAccessFile> ShareFile(std::shared_ptr<const IRandomAccessFile> file) {
    return std::make_unique<TSharedFile>(std::move(file));
}

std::unique_ptr<IRandomAccessFile> MakeMemoryFile(std::vector<uint8_t> bytes) {
    return std::make_unique<TMemoryFile>(std::move(bytes));
}

uint8_t IRandomAccessFile::U8(uint64_t offset) const {
    uint8_t b;
    ReadAt(offset, &b, 1);
    return b;
}

uint16_t IRandomAccessFile::U16(uint64_t offset) const {
    uint8_t b[2];
    ReadAt(offset, b, 2);
    return base::LoadLe16(b);
}

uint32_t IRandomAccessFile::U32(uint64_t offset) const {
    uint8_t b[4];
    ReadAt(offset, b, 4);
    return base::LoadLe32(b);
}

} // namespace apk
