#pragma once
#include "apk/ZipReader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace apk {

// A part of a split package read from start to end in pieces, so that an
// install session can send it without the whole part on disk or in memory.
class IPartReader {
  public:
    virtual ~IPartReader() = default;
    // The number of bytes the part holds; Read delivers exactly this many.
    virtual uint64_t Size() const = 0;
    // Up to `capacity` next bytes into `buffer`; 0 only at the end. Throws
    // base::TDataError when the part turns out damaged (checked sizes and CRC-32: the
    // last call before the end throws rather than return bytes that do not check).
    virtual size_t Read(uint8_t* buffer, size_t capacity) = 0;
};

// A member would unpack to more than deflate can produce from its packed bytes
// (deflate never exceeds about 1032 to 1), or to more than MaxPartSize: a zip bomb.
class TZipBomb : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

// The largest part we send: the ZIP format of an APK without ZIP64 ends at 4 GiB.
inline constexpr uint64_t MaxPartSize = 0xFFFFFFFFull;

// Checks a member's stated sizes before anything is unpacked; throws TZipBomb.
void CheckMemberSizes(const TZipReader::TEntry& entry);

// Reads one member of `archive` from its start, unpacking as it goes. The reader
// keeps the archive's file alive.
std::unique_ptr<IPartReader> OpenMemberReader(std::shared_ptr<const TZipReader> archive,
                                              const TZipReader::TEntry& entry);

// Random access to a member's unpacked bytes (an APK inside an .xapk or .apks), for
// reading that APK's own directory and manifest: a stored member is read in place,
// a compressed one is unpacked again from its start whenever a read goes backwards,
// with the last blocks kept, so memory stays small for a member of any size.
std::unique_ptr<IRandomAccessFile> OpenMemberFile(std::shared_ptr<const TZipReader> archive,
                                                  const TZipReader::TEntry& entry);

// A whole part, read through `reader`, written to `write` in pieces (the base APK
// taken out to a temporary file for aapt). Returns the number of bytes.
template <typename F> uint64_t CopyPart(IPartReader& reader, F write) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[64 * 1024]);
    uint64_t total = 0;
    for (size_t n; (n = reader.Read(buffer.get(), 64 * 1024)) != 0; total += n)
        write(buffer.get(), n);
    return total;
}

} // namespace apk
