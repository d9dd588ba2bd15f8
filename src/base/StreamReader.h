#pragma once
// Bytes read front to back in pieces: a package or a part of one streamed from its
// archive, an expansion file, a file on disk. Memory stays flat whatever the size, so
// a part of a few gigabytes goes to a phone or a temporary file without being held.
#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

class IStreamReader {
  public:
    virtual ~IStreamReader() = default;
    // The number of bytes the stream holds; Read delivers exactly this many.
    virtual std::uint64_t Size() const = 0;
    // Up to data.size() next bytes into data, returns how many (0 only at the end).
    // Throws std::exception when the source cannot be read, base::TDataError when the
    // data turn out damaged (a member whose checked sizes or CRC-32 do not match: the
    // last call before the end throws rather than return bytes that do not check).
    virtual std::size_t Read(std::span<std::uint8_t> data) = 0;
};

} // namespace base
