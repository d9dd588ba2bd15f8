#pragma once
#include "apk/ByteSource.h"
#include "apk/DynamicRefTable.h"
#include "apk/ResValue.h"
#include "apk/StringPool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apk {

// A compiled XML file (AndroidManifest.xml and the XML resources of a package),
// read the way Android's ResXMLTree reads it: the file is checked when it is
// loaded, and a parser walks its nodes one event at a time.
class TXmlTree {
  public:
    enum TEvent : int {
        BadDocument = -1,
        StartDocument = 0,
        EndDocument = 1,
        StartNamespace = 0x100,
        EndNamespace = 0x101,
        StartTag = 0x102,
        EndTag = 0x103,
        Text = 0x104,
    };

    // Checks the file; false when it is not a usable compiled XML file.
    bool Load(std::vector<uint8_t> bytes);

    // References to shared libraries are mapped through this table (the one of the
    // package's resources); without one they are taken as they stand.
    void SetDynamicRefTable(const TDynamicRefTable* table) { FDynamicRefTable = table; }

    // The parser: back to the start, then one event after another.
    void Restart();
    TEvent Next();

    uint32_t LineNumber() const;
    // Name of the current start tag; nothing when its string is bad.
    const std::string* ElementName() const;

    size_t AttributeCount() const;
    // Index of the first attribute whose name maps to resource id `resId`, or -1.
    int IndexOfAttribute(uint32_t resId) const;
    // Index of the first attribute with this name and namespace (none: `ns` null), or -1.
    int IndexOfAttribute(const char* ns, const char* name) const;
    // The typed value of attribute `index`. False when the attribute does not exist
    // or its reference cannot be mapped; `value` then holds what could be read.
    bool AttributeValue(size_t index, TResValue& value) const;
    // The raw string of attribute `index`, or nothing.
    const std::string* AttributeString(size_t index) const;

    const TStringPool& Strings() const { return FStrings; }

  private:
    bool ValidateNode(uint64_t node) const;
    TEvent NextNode();
    uint64_t AttributeOffset(size_t index) const;

    std::optional<TMemorySource> FData;
    const TDynamicRefTable* FDynamicRefTable = nullptr;
    TStringPool FStrings;
    uint64_t FEnd = 0;    // end of the XML data
    uint64_t FResIds = 0; // offset of the resource id map
    uint64_t FNumResIds = 0;
    uint64_t FRootNode = 0;
    uint64_t FRootExt = 0;
    TEvent FRootCode = BadDocument;
    bool FOk = false;

    TEvent FEvent = BadDocument;
    bool FHaveNode = false;
    uint64_t FNode = 0;
    uint64_t FExt = 0;
};

} // namespace apk
