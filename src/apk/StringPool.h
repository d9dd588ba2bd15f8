#pragma once
#include "apk/ByteSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace apk {

// A string pool chunk (type 0x0001) of a binary XML file or a resource table.
// Strings are read on demand, so a pool of many megabytes costs nothing until a
// string of it is used.
class TStringPool {
  public:
    TStringPool() = default;

    // Checks the pool header that starts at `offset`; `available` is how many bytes
    // after `offset` belong to the data that holds the pool. Returns false, leaving
    // the pool unusable, when the header does not hold together.
    bool Load(const IRandomAccessFile& source, uint64_t offset, uint64_t available);

    bool IsLoaded() const { return FSource != nullptr; }
    bool IsUtf8() const { return FUtf8; }
    uint32_t Count() const { return FCount; }

    // String `index` in UTF-8, cut at its first NUL character (the form in which
    // aapt compares and prints it); nothing when the index or the string's data
    // is bad.
    const std::string* At(uint32_t index) const;

  private:
    std::optional<std::string> Decode(uint32_t index) const;

    const IRandomAccessFile* FSource = nullptr;
    uint64_t FEntries = 0;   // offset of the string offset table
    uint64_t FStrings = 0;   // offset of the string data
    uint64_t FPoolUnits = 0; // string data size, in characters of the pool's width
    uint32_t FCount = 0;
    bool FUtf8 = false;
    mutable std::unordered_map<uint32_t, std::optional<std::string>> FCache;
};

} // namespace apk
