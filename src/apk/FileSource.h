#pragma once
#include "base/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace apk {

// The archive file could not be opened: "Cannot open file "PATH". REASON".
class TFileOpenError : public base::TDataError {
  public:
    TFileOpenError(const std::string& utf8Path, const std::string& reason);
};

// Positioned reads from a file that is opened once and then only read.
class IRandomAccessFile {
  public:
    virtual ~IRandomAccessFile() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `count` bytes at `offset`; throws base::TDataError on a short read or an error
    // (the resource readers' views throw TFormatError, see ByteSource.h).
    virtual void ReadAt(uint64_t offset, void* buffer, size_t count) const = 0;

    // Little-endian numbers at `offset`, read as ReadAt reads.
    uint8_t U8(uint64_t offset) const;
    uint16_t U16(uint64_t offset) const;
    uint32_t U32(uint64_t offset) const;
};

// Opens a file for reading; others may read it too but not write it while it is open.
// Throws TFileOpenError.
std::unique_ptr<IRandomAccessFile> OpenFileForReading(const std::string& utf8Path);

// A reader of its own over a file that others read too: for a reader (the archive's)
// that wants to own its file while the caller keeps its share.
std::unique_ptr<IRandomAccessFile> ShareFile(std::shared_ptr<const IRandomAccessFile> file);

// A file held in memory (tests, fuzzing).
std::unique_ptr<IRandomAccessFile> MakeMemoryFile(std::vector<uint8_t> bytes);

} // namespace apk
