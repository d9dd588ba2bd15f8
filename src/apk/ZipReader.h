#pragma once
#include "apk/FileSource.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace apk {

// A member's name in the form the archive lookup (TZipReader::Find) compares: both
// slashes as a backslash, A-Z as a-z, all else as it is.
std::string FoldedMemberName(std::string_view name);

// The failures of the archive reader; what() is the message the user sees.
class TIncompleteZip : public base::TDataError { // no end-of-central-directory record
  public:
    TIncompleteZip() : base::TDataError("Incomplete Zip File") {}
};
class TBadZipFile
    : public base::TDataError { // damaged directory, offsets out of range or overlapping
  public:
    TBadZipFile() : base::TDataError("Not a valid zip file!") {}
};
// An archive that Android's own ZIP reader refuses although its members may unpack:
// a local header that contradicts the central directory, an invalid member name,
// bytes in front of the first member or behind the end record (and, for a package,
// two members of one name: the package reader's check, as containers may have them). These are the
// shapes used to make a tool show other contents than the phone installs. Reason() is the reader's
// account of it, Kind() the name of its error ("Invalid file", "Inconsistent information", ...).
class TZipRefused : public TBadZipFile {
  public:
    TZipRefused(std::string kind, std::string reason)
        : FKind(std::move(kind)), FReason(std::move(reason)) {}
    const std::string& Kind() const { return FKind; }
    const std::string& Reason() const { return FReason; }

  private:
    std::string FKind;
    std::string FReason;
};
class TZipCompressionError : public base::TDataError { // damaged compressed data, CRC mismatch
  public:
    TZipCompressionError() : base::TDataError("error") {}
};
class TZipPrematureEnd : public base::TDataError { // the data ends before its stated size
  public:
    TZipPrematureEnd() : base::TDataError("Premature end of file reached") {}
};
class TZipUnsupported : public base::TDataError { // encrypted member
  public:
    using base::TDataError::TDataError;
};
class TZipMemberTooLarge
    : public base::TDataError { // more than TZipReader::MaxMemberSize when unpacked
  public:
    using base::TDataError::TDataError;
};

// Reads the directory of a ZIP archive (also ZIP64) and single members out of it.
// The directory is checked when the reader is made but kept only as far as asked
// for, so taking one icon out of a package with thousands of members stays cheap.
// Not for use by several threads at once (the const members fill caches).
class TZipReader {
  public:
    struct TEntry {
        std::string name; // as stored in the central directory
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint16_t method = 0; // 0 stored, 8 deflated
        uint16_t flags = 0;
        uint32_t crc32 = 0;
        uint64_t localHeaderOffset = 0;
        bool isDirectory = false;
    };

    static constexpr uint64_t MaxMemberSize = 64ull * 1024 * 1024;

    // Reads the central directory; throws TIncompleteZip or TBadZipFile (TZipRefused
    // for what Android's reader refuses when it opens an archive).
    explicit TZipReader(std::unique_ptr<IRandomAccessFile> file);

    // Every entry, in directory order (read from the file on first use).
    const std::vector<TEntry>& Entries() const;

    // The first entry, in directory order, whose name equals `member` when "\" and "/"
    // count as one separator and A-Z as a-z. Directory entries never match; an empty
    // name, or one of blanks and control characters only, finds nothing. The entry
    // lives as long as the reader.
    const TEntry* Find(std::string_view member) const;

    // The member's bytes, unpacked and checked against its CRC-32. Like every read
    // of a member, it first checks the member's local header against the central
    // directory as Android does when it looks a member up (TZipRefused).
    std::vector<uint8_t> Extract(const TEntry& entry) const;

    // At most `maxBytes` from the start of the member, unpacked but not checked
    // (for peeking at a header without unpacking the whole member).
    std::vector<uint8_t> ExtractPrefix(const TEntry& entry, size_t maxBytes) const;

    // Where the member's bytes lie in the file, as stored (compressed when the
    // member is): after its local header, whose name and extra field may differ in
    // length from the central ones. Lets a stored member be read in place.
    // Throws TBadZipFile or TZipPrematureEnd when the range does not lie in the file.
    struct TStoredRange {
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    TStoredRange StoredRange(const TEntry& entry) const;
    // The archive's file, for reading a member's stored bytes in pieces.
    const IRandomAccessFile& File() const { return *FFile; }

  private:
    // Calls `visit` for each entry in directory order until it returns false.
    void ForEachEntry(const std::function<bool(const TEntry&)>& visit) const;
    uint64_t DataOffset(const TEntry& entry, bool* descriptor = nullptr) const;
    void CheckDataDescriptor(const TEntry& entry, uint64_t data) const;
    std::vector<uint8_t> Unpack(const TEntry& entry, uint64_t limit, bool whole,
                                bool* descriptor = nullptr) const;

    std::unique_ptr<IRandomAccessFile> FFile;
    uint64_t FDirectoryOffset = 0; // members' data lies before this
    uint64_t FDirectorySize = 0;
    mutable std::vector<TEntry> FEntries;
    mutable bool FEntriesRead = false;
    mutable std::deque<TEntry> FFound; // what Find handed out before Entries() was read
    // Folded name -> first file entry of that name, made on the first Find after
    // Entries(): a table of paths (toc.pb, manifest.json) is then looked up in time
    // proportional to its length, whatever the number of entries.
    mutable std::unordered_map<std::string, size_t> FByName;
    mutable bool FIndexed = false;
};

} // namespace apk
