#pragma once
#include "apk/ZipReader.h"
#include "base/StreamReader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace apk {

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
std::unique_ptr<base::IStreamReader> OpenMemberReader(std::shared_ptr<const TZipReader> archive,
                                                      const TZipReader::TEntry& entry);

// Random access to a member's unpacked bytes (an APK inside an .xapk or .apks), for
// reading that APK's own directory and manifest: a stored member is read in place,
// a compressed one is unpacked again from its start whenever a read goes backwards,
// with the last blocks kept, so memory stays small for a member of any size.
std::unique_ptr<IRandomAccessFile> OpenMemberFile(std::shared_ptr<const TZipReader> archive,
                                                  const TZipReader::TEntry& entry);

// A whole part, read through `reader`, written to `write` in pieces (the base APK
// taken out to a temporary file for aapt). Returns the number of bytes.
template <typename F> uint64_t CopyPart(base::IStreamReader& reader, F write) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[64 * 1024]);
    uint64_t total = 0;
    for (size_t n; (n = reader.Read(std::span<uint8_t>(buffer.get(), 64 * 1024))) != 0; total += n)
        write(buffer.get(), n);
    return total;
}

// A member's bytes for reading at any offset: a stored member (the rule for resource
// tables since Android 11) is read in place, so a table of tens of megabytes costs only
// the parts looked at; any other is unpacked. `file` is the archive's file.
std::unique_ptr<IRandomAccessFile> MemberSource(const TZipReader& zip,
                                                std::shared_ptr<const IRandomAccessFile> file,
                                                const TZipReader::TEntry& entry);

} // namespace apk
