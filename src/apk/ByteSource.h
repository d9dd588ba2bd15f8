#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace apk {

class IRandomAccessFile;

// A structure of the manifest or the resource table does not hold together.
class TFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bytes that can be read at any offset: a buffer in memory, or a stored member
// of the package read straight from the file.
class IByteSource {
  public:
    virtual ~IByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `count` bytes at `offset`; throws TFormatError when the range
    // does not lie inside the source.
    virtual void Read(uint64_t offset, void* buffer, size_t count) const = 0;

    uint8_t U8(uint64_t offset) const;
    uint16_t U16(uint64_t offset) const;
    uint32_t U32(uint64_t offset) const;
};

class TMemorySource final : public IByteSource {
  public:
    explicit TMemorySource(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
    uint64_t Size() const override { return FBytes.size(); }
    void Read(uint64_t offset, void* buffer, size_t count) const override;
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

  private:
    std::vector<uint8_t> FBytes;
};

// `size` bytes of a shared file, starting at `base`. Small reads go through a
// few cached blocks: walking thousands of chunk headers then costs a few hundred
// reads of the file instead of tens of thousands.
class TFileRangeSource final : public IByteSource {
  public:
    TFileRangeSource(std::shared_ptr<const IRandomAccessFile> file, uint64_t base, uint64_t size);
    uint64_t Size() const override { return FSize; }
    void Read(uint64_t offset, void* buffer, size_t count) const override;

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
