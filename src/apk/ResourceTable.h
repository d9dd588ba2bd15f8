#pragma once
#include "apk/ByteSource.h"
#include "apk/DynamicRefTable.h"
#include "apk/ResConfig.h"
#include "apk/ResValue.h"
#include "apk/StringPool.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace apk {

class TXmlTree;

// A package's compiled resources (resources.arsc), read like Android's ResTable:
// the table is checked chunk by chunk when it is loaded, and resources are
// looked up for a requested configuration. Only the chunk headers are read at
// load time; values and strings are read from the source when they are asked for.
class TResourceTable {
  public:
    // A package without a resource table: no resources, no error.
    TResourceTable() = default;

    // Loads a table; throws TFormatError when it is invalid or damaged.
    void Load(std::unique_ptr<IRandomAccessFile> source);

    // The distinct locales of all values as BCP 47 tags, in byte order ("" first).
    std::vector<std::string> Locales() const;
    // The distinct densities of all values (160 for values without one), ascending.
    std::set<int> Densities() const;

    // Follows references (up to 20) for configuration `config`, as Android does
    // before it uses a value. Returns the string block of the value, or a
    // negative status when a reference cannot be followed (`value` is then the
    // last reference).
    int32_t ResolveReference(TResValue& value, const TResConfig& config) const;
    // The string of a string value of this table; nothing for other values.
    const std::string* ValueString(const TResValue& value) const;

    // The table that maps the references of the package's own XML files; nothing
    // when the table holds no package.
    const TDynamicRefTable* AppDynamicRefTable() const;

  private:
    struct TTypeChunk {
        uint64_t offset = 0;
        uint32_t size = 0;
        uint16_t headerSize = 0;
        uint8_t flags = 0;
        uint32_t entryCount = 0;
        uint32_t entriesStart = 0;
        TResConfig config;
    };
    struct TType {
        size_t package = 0;      // index into FPackages of the chunk that declared it
        uint32_t entryCount = 0; // from the typeSpec chunk
        std::vector<TTypeChunk> configs;
    };
    struct TPackageGroup {
        std::string name;
        uint32_t id = 0;
        TDynamicRefTable dynamicRefTable;
        std::array<std::vector<TType>, 256> types;
    };
    struct TEntryRef {
        uint64_t entry = 0; // offset of the ResTable_entry
        const TTypeChunk* type = nullptr;
    };

    void ParsePackage(uint64_t pkg, uint64_t dataEnd);
    int32_t GetEntry(const TPackageGroup& group, int typeIndex, int entryIndex,
                     const TResConfig& config, TEntryRef& out) const;
    int32_t GetResource(uint32_t resId, TResValue& value, const TResConfig& config) const;

    std::unique_ptr<IRandomAccessFile> FSource;
    TStringPool FValues;
    size_t FPackageCount = 0;
    std::vector<std::unique_ptr<TPackageGroup>> FGroups;
    std::array<uint8_t, 256> FPackageMap{}; // package id -> group index + 1
    uint32_t FNextPackageId = 2;
};

// The string an attribute of an element stands for on a device: its raw text, or the
// string its reference resolves to; empty when it names none. `notString` (when given)
// says that the value resolved to something other than a string; `unresolved` (when
// given) that it is a reference the table cannot follow (none of its packages holds it).
std::string ResolvedAttributeString(const TXmlTree& tree, size_t index, const TResourceTable& table,
                                    const TResConfig& config, bool* notString = nullptr,
                                    bool* unresolved = nullptr);

} // namespace apk
