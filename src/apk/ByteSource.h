#pragma once
#include "apk/FileSource.h"
#include <cstddef>
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

namespace apk {

// A structure of the manifest or the resource table does not hold together.
class TFormatError : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

// Views that the resource readers walk: a buffer in memory, or a stored member of
// the package read straight from the file. Both are random-access files whose reads
// outside the view throw TFormatError, so a table that points past its own end is a
// damaged table rather than a damaged file.
class TMemorySource final : public IRandomAccessFile {
  public:
    explicit TMemorySource(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
    uint64_t Size() const override { return FBytes.size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override;
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

  private:
    std::vector<uint8_t> FBytes;
};

// `size` bytes of a shared file, starting at `base`. Small reads go through a
// few cached blocks: walking thousands of chunk headers then costs a few hundred
// reads of the file instead of tens of thousands.
class TFileRangeSource final : public IRandomAccessFile {
  public:
    TFileRangeSource(std::shared_ptr<const IRandomAccessFile> file, uint64_t base, uint64_t size);
    uint64_t Size() const override { return FSize; }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override;

  private:
    static constexpr size_t BlockSize = 16 * 1024;
    static constexpr size_t BlockCount = 16;
    struct TBlock {
        uint64_t index = UINT64_MAX;
        std::vector<uint8_t> bytes;
    };
    const TBlock& Block(uint64_t index) const;
    void ReadFile(uint64_t offset, void* buffer, size_t count) const;

    std::shared_ptr<const IRandomAccessFile> FFile;
    uint64_t FBase;
    uint64_t FSize;
    mutable TBlock FBlocks[BlockCount];
};

} // namespace apk
