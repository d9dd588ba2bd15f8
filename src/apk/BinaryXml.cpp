/*
 * Reads Android's compiled binary XML from an owned byte buffer and walks its element nodes one at
 * a time. Load checks the outer chunk, then scans the top-level chunks for the string pool and the
 * resource-id map until it meets the first node, which it validates and stores as the root. After
 * Restart, each Next call first returns that root, then steps node by node through NextNode, which
 * checks each chunk before moving FNode, FExt and FEvent onto it. The accessors read the current
 * node through FExt, resolving names and strings in FStrings and attribute resource ids through
 * the map at FResIds.
 */
#include "apk/BinaryXml.h"
#include "base/ByteOrder.h"

#include <cstring>

namespace apk {
namespace {

// Chunk type codes of the format: any type from FirstNodeType to LastNodeType is a node chunk.
constexpr uint16_t StringPoolType = 0x0001;
constexpr uint16_t ResourceMapType = 0x0180;
constexpr uint16_t FirstNodeType = 0x0100;
constexpr uint16_t LastNodeType = 0x017F;
constexpr uint32_t NodeHeaderSize = 16; // chunk header, line number, comment
constexpr uint32_t AttrExtSize = 20;    // namespace, name, attribute layout
constexpr uint32_t AttributeSize = 20;  // namespace, name, raw value, typed value

// The common chunk check: header and chunk sizes that fit each other and the data.
bool ChunkFits(uint16_t headerSize, uint32_t size, uint64_t minHeader, uint64_t room) {
    return headerSize >= minHeader && headerSize <= size && ((headerSize | size) & 3) == 0 &&
           size <= room;
}

} // namespace

bool TXmlTree::Load(std::vector<uint8_t> bytes) {
    // Everything is reset before parsing, so a failed load leaves no part of an earlier document.
    FOk = false;
    FStrings = TStringPool();
    FResIds = FNumResIds = 0;
    FData.emplace(std::move(bytes));
    const TMemorySource& data = *FData;
    const uint64_t available = data.Size();
    // Eight bytes are the smallest chunk header: type, header size and total size.
    if (available < 8) {
        Restart();
        return false;
    }
    const uint16_t headerSize = data.U16(2);
    const uint32_t size = data.U32(4);
    if (headerSize > size || size > available) {
        Restart();
        return false;
    }
    // Bytes past the declared document size are never read.
    FEnd = size;

    bool haveRoot = false;
    int64_t chunk = headerSize;
    int64_t lastChunk = chunk;
    const int64_t end = static_cast<int64_t>(FEnd);
    while (chunk < end - 8 && chunk < end - static_cast<int64_t>(data.U32(chunk + 4))) {
        const uint16_t type = data.U16(chunk);
        const uint16_t chunkHeader = data.U16(chunk + 2);
        const uint32_t chunkSize = data.U32(chunk + 4);
        // Room is FEnd - chunk, so no chunk may reach past the document.
        if (!ChunkFits(chunkHeader, chunkSize, 8, FEnd - chunk)) {
            Restart();
            return false;
        }
        if (type == StringPoolType) {
            FStrings.Load(data, chunk, chunkSize);
        } else if (type == ResourceMapType) {
            // The map is an array of 32-bit resource ids after the chunk header, indexed by an
            // attribute's name string index. For example, a chunk of 24 bytes with an 8-byte
            // header holds 4 ids.
            FResIds = chunk + chunkHeader;
            FNumResIds = (chunkSize - chunkHeader) / 4;
        } else if (type >= FirstNodeType && type <= LastNodeType) {
            if (!ValidateNode(chunk)) {
                Restart();
                return false;
            }
            // The first node is found by stepping from the chunk before it.
            FNode = lastChunk;
            FHaveNode = true;
            FEvent = StartDocument;
            // NextNode steps over node kinds it does not know, so the root is the first node of a
            // known kind.
            if (NextNode() == BadDocument) {
                Restart();
                return false;
            }
            // When the step ran off the end there is no root, and the load fails.
            if (FHaveNode) {
                FRootNode = FNode;
                FRootExt = FExt;
                FRootCode = FEvent;
                haveRoot = true;
            }
            break;
        }
        lastChunk = chunk;
        chunk += chunkSize;
    }
    // A document without a string pool is refused even when it has a root node.
    FOk = haveRoot && FStrings.IsLoaded();
    Restart();
    return FOk;
}

// Every node needs the 16-byte node header. Only start tags get the further check that their
// attribute records fit.
bool TXmlTree::ValidateNode(uint64_t node) const {
    const TMemorySource& data = *FData;
    if (node + 8 > FEnd)
        return false;
    const uint16_t type = data.U16(node);
    const uint16_t headerSize = data.U16(node + 2);
    const uint32_t size = data.U32(node + 4);
    if (!ChunkFits(headerSize, size, NodeHeaderSize, FEnd - node))
        return false;
    if (type != StartTag)
        return true;
    if (size < uint64_t(headerSize) + AttrExtSize)
        return false;
    const uint64_t ext = node + headerSize;
    const uint16_t attributeSize = data.U16(ext + 10);
    const uint16_t attributeCount = data.U16(ext + 12);
    // Attributes narrower than an attribute record would overlap: 65535 of them
    // could claim the same 20 bytes and make every attribute lookup of every
    // element walk them all. Android does not check this; compilers never write it.
    if (attributeCount > 0 && attributeSize < AttributeSize)
        return false;
    // The attribute start (ext + 8) plus size × count must fit in the chunk body. For example,
    // start 20, size 20 and count 3 need 80 bytes after the header.
    return data.U16(ext + 8) + uint64_t(attributeSize) * attributeCount <= size - headerSize;
}

TXmlTree::TEvent TXmlTree::NextNode() {
    // Once the walk has ended or failed, the event is below zero and the walk stays put.
    if (FEvent < 0)
        return FEvent;
    const TMemorySource& data = *FData;
    for (;;) {
        // The next node starts right after the current one, at the offset plus its declared size.
        const uint64_t next = FNode + data.U32(FNode + 4);
        if (next >= FEnd) {
            FHaveNode = false;
            return FEvent = EndDocument;
        }
        if (!ValidateNode(next)) {
            FHaveNode = false;
            return FEvent = BadDocument;
        }
        FNode = next;
        FHaveNode = true;
        const uint16_t headerSize = data.U16(next + 2);
        const uint32_t totalSize = data.U32(next + 4);
        FExt = next + headerSize;
        const uint16_t code = data.U16(next);
        FEvent = static_cast<TEvent>(code);
        uint32_t minExt;
        switch (code) {
        case StartNamespace:
        case EndNamespace:
            minExt = 8;
            break;
        case StartTag:
            minExt = AttrExtSize;
            break;
        case EndTag:
            minExt = 8;
            break;
        case Text:
            minExt = 12;
            break;
        default:
            // FNode is already on the unknown node, so the loop steps on from it.
            continue; // a node kind we do not know is stepped over
        }
        // Each known kind needs room for its own fixed extension after the header. A shorter one
        // makes the whole document bad.
        if (totalSize - headerSize < minExt)
            return FEvent = BadDocument;
        return FEvent;
    }
}

// This only rewinds the walk state; the root found by Load stays for the next Next call.
void TXmlTree::Restart() {
    FHaveNode = false;
    FEvent = FOk ? StartDocument : BadDocument;
}

// The first call after Restart jumps straight to the stored root instead of stepping again.
TXmlTree::TEvent TXmlTree::Next() {
    if (FEvent == StartDocument) {
        FNode = FRootNode;
        FExt = FRootExt;
        FHaveNode = true;
        return FEvent = FRootCode;
    }
    // Node events step onward. EndDocument, BadDocument and any other value are returned
    // unchanged.
    if (FEvent >= StartNamespace)
        return NextNode();
    return FEvent;
}

uint32_t TXmlTree::LineNumber() const {
    // 0xFFFFFFFF is returned when no node is current. The line number is the 32-bit value after
    // the chunk header.
    return FHaveNode ? FData->U32(FNode + 8) : 0xFFFFFFFFu;
}

const std::string* TXmlTree::ElementName() const {
    if (FEvent != StartTag && FEvent != EndTag)
        return nullptr;
    // A negative string index means no name, so nullptr is returned.
    const int32_t id = static_cast<int32_t>(FData->U32(FExt + 4));
    return id >= 0 ? FStrings.At(static_cast<uint32_t>(id)) : nullptr;
}

size_t TXmlTree::AttributeCount() const {
    return FEvent == StartTag ? FData->U16(FExt + 12) : 0;
}

uint64_t TXmlTree::AttributeOffset(size_t index) const {
    // The offset is ext + attribute start + attribute size × index. Reading past FEnd throws
    // TFormatError rather than returning a value.
    const uint64_t offset = FExt + FData->U16(FExt + 8) + uint64_t(FData->U16(FExt + 10)) * index;
    if (offset + AttributeSize > FEnd)
        throw TFormatError("attribute beyond the end of the XML data");
    return offset;
}

int TXmlTree::IndexOfAttribute(uint32_t resId) const {
    const size_t count = AttributeCount();
    for (size_t i = 0; i < count; ++i) {
        const int32_t nameId = static_cast<int32_t>(FData->U32(AttributeOffset(i) + 4));
        // Attributes whose name has no entry in the resource map are skipped, so only compiled
        // framework-style attributes can match by id.
        if (nameId < 0 || static_cast<uint64_t>(nameId) >= FNumResIds)
            continue;
        uint32_t id = FData->U32(FResIds + uint64_t(nameId) * 4);
        if (FDynamicRefTable != nullptr)
            FDynamicRefTable->LookupResourceId(id);
        if (id == resId)
            return static_cast<int>(i);
    }
    return -1;
}

int TXmlTree::IndexOfAttribute(const char* ns, const char* name) const {
    const size_t count = AttributeCount();
    for (size_t i = 0; i < count; ++i) {
        const uint64_t attr = AttributeOffset(i);
        const int32_t nsId = static_cast<int32_t>(FData->U32(attr));
        const int32_t nameId = static_cast<int32_t>(FData->U32(attr + 4));
        const std::string* curName = nameId >= 0 ? FStrings.At(uint32_t(nameId)) : nullptr;
        if (curName == nullptr || *curName != name)
            continue;
        const std::string* curNs = nsId >= 0 ? FStrings.At(uint32_t(nsId)) : nullptr;
        // A null ns matches only attributes that have no namespace string.
        if (ns == nullptr ? curNs == nullptr : (curNs != nullptr && *curNs == ns))
            return static_cast<int>(i);
    }
    return -1;
}

bool TXmlTree::AttributeValue(size_t index, TResValue& value) const {
    if (index >= AttributeCount())
        return false;
    uint8_t raw[8];
    // The typed value starts 12 bytes into the attribute record: a 16-bit size, the res0 byte, the
    // type byte and 32 bits of data, all little-endian.
    FData->ReadAt(AttributeOffset(index) + 12, raw, 8);
    value.size = base::LoadLe16(raw);
    value.res0 = raw[2];
    value.dataType = raw[3];
    value.data = base::LoadLe32(raw + 4);
    // When a dynamic reference table is set and cannot resolve the value, the call reports
    // failure.
    if (FDynamicRefTable != nullptr && !FDynamicRefTable->LookupResourceValue(value))
        return false;
    return true;
}

const std::string* TXmlTree::AttributeString(size_t index) const {
    if (index >= AttributeCount())
        return nullptr;
    // The raw string index sits 8 bytes into the attribute record. A negative index means there is
    // no raw string.
    const int32_t id = static_cast<int32_t>(FData->U32(AttributeOffset(index) + 8));
    return id >= 0 ? FStrings.At(uint32_t(id)) : nullptr;
}

} // namespace apk
