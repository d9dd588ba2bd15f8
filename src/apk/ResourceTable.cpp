#include "apk/ResourceTable.h"

#include "apk/BinaryXml.h"
#include "base/ByteOrder.h"

#include "apk/AndroidText.h"

#include <algorithm>
#include <climits>

namespace apk {
namespace {

constexpr uint16_t StringPoolType = 0x0001;
constexpr uint16_t PackageType = 0x0200;
constexpr uint16_t TypeType = 0x0201;
constexpr uint16_t TypeSpecType = 0x0202;
constexpr uint16_t LibraryType = 0x0203;

constexpr uint32_t TableHeaderSize = 12;
constexpr uint32_t PackageHeaderMin = 284; // up to the key string fields
constexpr uint32_t TypeSpecHeaderMin = 16;
constexpr uint32_t TypeHeaderMin = 24; // up to the configuration's size field
constexpr uint32_t TypeConfigOffset = 20;
constexpr uint32_t LibraryHeaderMin = 12;
constexpr uint32_t LibraryEntrySize = 260; // package id and a 128-character name
constexpr uint32_t EntryHeaderSize = 8;
constexpr uint32_t NoEntry = 0xFFFFFFFFu;
// Type chunk flags. Sparse chunks (Android 8.0) list (entry index, offset / 4)
// pairs for the entries they hold; 16-bit offset chunks (Android 15) keep one
// offset / 4 per entry in 16 bits, 0xFFFF for none. A chunk with both is read as
// sparse, as the platform's reader does.
constexpr uint8_t SparseFlag = 0x01;
constexpr uint8_t Offset16Flag = 0x02;
constexpr uint16_t NoEntry16 = 0xFFFF;
// Entry flags. A complex entry is a bag (style, array, plural). A compact entry
// (Android 14) is eight bytes in all: a 16-bit key index, the flags with the value's
// type in their high byte, and the 32-bit value itself. Android 16's flag for
// entries that depend on feature flags (0x0010) changes nothing in the layout.
constexpr uint16_t ComplexFlag = 0x0001;
constexpr uint16_t CompactFlag = 0x0008;

[[noreturn]] void Fail(const char* what) {
    throw TFormatError(what);
}

// The checks every chunk passes: sizes that fit each other and the room left.
void CheckChunk(const IRandomAccessFile& src, uint64_t chunk, uint32_t minHeader, uint64_t end) {
    if (chunk + 8 > end)
        Fail("chunk header beyond its container");
    const uint16_t headerSize = src.U16(chunk + 2);
    const uint32_t size = src.U32(chunk + 4);
    if (headerSize < minHeader || headerSize > size || ((headerSize | size) & 3) != 0 ||
        size > end - chunk)
        Fail("chunk sizes do not fit");
}

// A UTF-16 name in a fixed field of `units` characters, up to its NUL.
std::string FixedName(const IRandomAccessFile& src, uint64_t offset, size_t units) {
    std::u16string name;
    for (size_t i = 0; i + 1 < units; ++i) {
        const char16_t c = src.U16(offset + i * 2);
        if (c == 0)
            break;
        name += c;
    }
    return Utf16ToUtf8Lenient(name);
}

} // namespace

void TResourceTable::Load(std::unique_ptr<IRandomAccessFile> source) {
    FSource = std::move(source);
    const IRandomAccessFile& src = *FSource;
    if (src.Size() < TableHeaderSize)
        Fail("resource table smaller than its header");
    const uint16_t headerSize = src.U16(2);
    const uint32_t size = src.U32(4);
    const uint32_t packageCount = src.U32(8);
    if (headerSize > size || size > src.Size())
        Fail("resource table larger than its data");
    if (((headerSize | size) & 3) != 0)
        Fail("resource table sizes not on a word boundary");
    const int64_t end = size;

    uint32_t packagesSeen = 0;
    int64_t chunk = headerSize;
    while (chunk <= end - 8 && chunk <= end - static_cast<int64_t>(src.U32(chunk + 4))) {
        CheckChunk(src, chunk, 8, size);
        const uint16_t type = src.U16(chunk);
        const uint32_t chunkSize = src.U32(chunk + 4);
        if (type == StringPoolType) {
            // Only the first string pool holds the values; later ones are ignored.
            if (!FValues.IsLoaded() && !FValues.Load(src, chunk, chunkSize))
                Fail("bad value string pool");
        } else if (type == PackageType) {
            if (packagesSeen >= packageCount)
                Fail("more packages than the header declares");
            ParsePackage(chunk, size);
            ++packagesSeen;
        }
        chunk += chunkSize;
    }
    if (packagesSeen < packageCount)
        Fail("fewer packages than the header declares");
    if (!FValues.IsLoaded())
        Fail("no value string pool");
}

void TResourceTable::ParsePackage(uint64_t pkg, uint64_t dataEnd) {
    const IRandomAccessFile& src = *FSource;
    CheckChunk(src, pkg, PackageHeaderMin, dataEnd);
    const uint16_t headerSize = src.U16(pkg + 2);
    const uint32_t pkgSize = src.U32(pkg + 4);
    const uint32_t typeStrings = src.U32(pkg + 268);
    const uint32_t keyStrings = src.U32(pkg + 276);
    if (typeStrings >= pkgSize || (typeStrings & 3) != 0)
        Fail("package type strings out of place");
    if (keyStrings >= pkgSize || (keyStrings & 3) != 0)
        Fail("package key strings out of place");

    uint32_t id = src.U32(pkg + 8);
    if (id >= 256)
        Fail("package id out of range");
    if (id == 0) {
        // A shared library: it gets the next free id.
        if (FNextPackageId > 255)
            Fail("too many shared library packages");
        id = FNextPackageId++;
    }
    for (const uint64_t pool : {pkg + typeStrings, pkg + keyStrings}) {
        TStringPool strings;
        if (!strings.Load(src, pool, dataEnd - pool))
            Fail("bad package string pool");
    }

    TPackageGroup* group;
    if (FPackageMap[id] == 0) {
        auto created = std::make_unique<TPackageGroup>();
        created->name = FixedName(src, pkg + 12, 128);
        created->id = id;
        created->dynamicRefTable = TDynamicRefTable(static_cast<uint8_t>(id));
        group = created.get();
        FGroups.push_back(std::move(created));
        FPackageMap[id] = static_cast<uint8_t>(FGroups.size());
        for (const auto& g : FGroups)
            g->dynamicRefTable.AddMapping(group->name, static_cast<uint8_t>(id));
    } else {
        group = FGroups[FPackageMap[id] - 1].get();
    }
    const size_t packageIndex = FPackageCount++;

    const int64_t endPos = static_cast<int64_t>(pkg + pkgSize);
    int64_t chunk = static_cast<int64_t>(pkg + headerSize);
    while (chunk <= endPos - 8 && chunk <= endPos - static_cast<int64_t>(src.U32(chunk + 4))) {
        const uint16_t type = src.U16(chunk);
        const uint32_t chunkSize = src.U32(chunk + 4);
        if (type == TypeSpecType) {
            CheckChunk(src, chunk, TypeSpecHeaderMin, endPos);
            const uint16_t specHeader = src.U16(chunk + 2);
            const uint8_t typeId = src.U8(chunk + 8);
            const uint32_t entryCount = src.U32(chunk + 12);
            if (entryCount > INT32_MAX / 4 || specHeader + uint64_t(entryCount) * 4 > chunkSize)
                Fail("typeSpec entries beyond the chunk");
            if (typeId == 0)
                Fail("typeSpec with id 0");
            if (entryCount > 0) {
                TType t;
                t.package = packageIndex;
                t.entryCount = entryCount;
                group->types[typeId - 1].push_back(std::move(t));
            }
        } else if (type == TypeType) {
            CheckChunk(src, chunk, TypeHeaderMin, endPos);
            TTypeChunk tc;
            tc.offset = chunk;
            tc.size = chunkSize;
            tc.headerSize = src.U16(chunk + 2);
            const uint8_t typeId = src.U8(chunk + 8);
            tc.flags = src.U8(chunk + 9);
            tc.entryCount = src.U32(chunk + 12);
            tc.entriesStart = src.U32(chunk + 16);
            const bool offset16 = (tc.flags & (SparseFlag | Offset16Flag)) == Offset16Flag;
            if (tc.headerSize + uint64_t(tc.entryCount) * (offset16 ? 2 : 4) > chunkSize)
                Fail("type entries beyond the chunk");
            if (tc.entryCount != 0 && tc.entriesStart > chunkSize - EntryHeaderSize)
                Fail("type entry data beyond the chunk");
            if (typeId == 0)
                Fail("type with id 0");
            if (tc.entryCount > 0) {
                auto& list = group->types[typeId - 1];
                if (list.empty() || list.back().package != packageIndex)
                    Fail("type without its typeSpec");
                uint8_t config[TResConfig::StoredSize];
                const size_t room =
                    std::min<size_t>(TResConfig::StoredSize, chunkSize - TypeConfigOffset);
                src.ReadAt(chunk + TypeConfigOffset, config, room);
                tc.config = TResConfig::FromBytes(config, room);
                list.back().configs.push_back(tc);
            }
        } else if (type == LibraryType) {
            if (!group->dynamicRefTable.HasEntries()) {
                CheckChunk(src, chunk, LibraryHeaderMin, endPos);
                const uint16_t libHeader = src.U16(chunk + 2);
                const uint32_t count = src.U32(chunk + 8);
                if (uint64_t(count) * LibraryEntrySize > chunkSize - libHeader)
                    Fail("library entries beyond the chunk");
                for (uint32_t i = 0; i < count; ++i) {
                    const uint64_t entry = chunk + libHeader + uint64_t(i) * LibraryEntrySize;
                    const uint32_t packageId = src.U32(entry);
                    if (packageId >= 256)
                        Fail("library package id out of range");
                    group->dynamicRefTable.AddEntry(FixedName(src, entry + 4, 128), packageId);
                }
                for (const auto& g : FGroups)
                    group->dynamicRefTable.AddMapping(g->name, static_cast<uint8_t>(g->id));
            }
        } else {
            CheckChunk(src, chunk, 8, endPos);
        }
        chunk += chunkSize;
    }
}

std::vector<std::string> TResourceTable::Locales() const {
    std::set<std::string> locales;
    for (const auto& group : FGroups)
        for (const auto& list : group->types)
            for (const auto& type : list)
                for (const auto& chunk : type.configs)
                    locales.insert(chunk.config.Bcp47Locale());
    return {locales.begin(), locales.end()};
}

std::set<int> TResourceTable::Densities() const {
    std::set<int> densities;
    for (const auto& group : FGroups)
        for (const auto& list : group->types)
            for (const auto& type : list)
                for (const auto& chunk : type.configs)
                    densities.insert(chunk.config.density ? chunk.config.density
                                                          : TResConfig::DensityMedium);
    return densities;
}

int32_t TResourceTable::GetEntry(const TPackageGroup& group, int typeIndex, int entryIndex,
                                 const TResConfig& config, TEntryRef& out) const {
    const IRandomAccessFile& src = *FSource;
    const auto& list = group.types[typeIndex];
    if (list.empty())
        return StatusBadType;

    const TTypeChunk* best = nullptr;
    uint32_t bestOffset = NoEntry;
    for (const TType& type : list) {
        if (static_cast<uint32_t>(entryIndex) >= type.entryCount)
            continue;
        for (const TTypeChunk& chunk : type.configs) {
            if (!chunk.config.Match(config))
                continue;
            const uint64_t index = chunk.offset + chunk.headerSize;
            uint32_t offset;
            if (chunk.flags & SparseFlag) {
                // Sorted (entry index, offset / 4) pairs.
                uint32_t lo = 0, hi = chunk.entryCount;
                while (lo < hi) {
                    const uint32_t mid = lo + (hi - lo) / 2;
                    if (src.U16(index + uint64_t(mid) * 4) < entryIndex)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                if (lo == chunk.entryCount || src.U16(index + uint64_t(lo) * 4) != entryIndex)
                    continue;
                offset = uint32_t(src.U16(index + uint64_t(lo) * 4 + 2)) * 4;
            } else if (chunk.flags & Offset16Flag) {
                if (static_cast<uint32_t>(entryIndex) >= chunk.entryCount)
                    continue;
                const uint16_t offset16 = src.U16(index + uint64_t(entryIndex) * 2);
                offset = offset16 == NoEntry16 ? NoEntry : uint32_t(offset16) * 4;
            } else {
                if (static_cast<uint32_t>(entryIndex) >= chunk.entryCount)
                    continue;
                offset = src.U32(index + uint64_t(entryIndex) * 4);
            }
            if (offset == NoEntry)
                continue;
            if (best != nullptr && !chunk.config.IsBetterThan(best->config, config))
                continue;
            best = &chunk;
            bestOffset = offset;
        }
    }
    if (best == nullptr)
        return StatusBadIndex;

    bestOffset += best->entriesStart;
    if (bestOffset > best->size - EntryHeaderSize || (bestOffset & 3) != 0)
        return StatusBadType;
    const uint64_t entry = best->offset + bestOffset;
    // A compact entry has no size field: its first half-word is the key.
    if (!(src.U16(entry + 2) & CompactFlag) && src.U16(entry) < EntryHeaderSize)
        return StatusBadType;
    out.entry = entry;
    out.type = best;
    return StatusOk;
}

int32_t TResourceTable::GetResource(uint32_t resId, TResValue& value,
                                    const TResConfig& config) const {
    const int p = static_cast<int>(FPackageMap[resId >> 24]) - 1;
    const int t = static_cast<int>((resId >> 16) & 0xFF) - 1;
    const int e = static_cast<int>(resId & 0xFFFF);
    if (p < 0 || t < 0)
        return StatusBadIndex;
    const TPackageGroup& group = *FGroups[p];
    TEntryRef ref;
    if (const int32_t err = GetEntry(group, t, e, config, ref); err != StatusOk)
        return err;
    const IRandomAccessFile& src = *FSource;
    const uint16_t flags = src.U16(ref.entry + 2);
    // A bag (style, array, plural) has no single value. A compact entry cannot
    // hold a bag, so one that says it is complex has no value either.
    if (flags & ComplexFlag)
        return StatusBadValue;
    if (flags & CompactFlag) {
        // The key (first half-word) only names the entry; the value needs none of it.
        value.size = 8;
        value.res0 = 0;
        value.dataType = static_cast<uint8_t>(flags >> 8);
        value.data = src.U32(ref.entry + 4);
    } else {
        const uint64_t at = ref.entry + src.U16(ref.entry);
        // The value must lie inside its type chunk; a damaged entry size that points
        // elsewhere is no value at all.
        if (at + 8 > ref.type->offset + ref.type->size)
            return StatusBadType;
        uint8_t raw[8];
        src.ReadAt(at, raw, 8);
        value.size = base::LoadLe16(raw);
        value.res0 = raw[2];
        value.dataType = raw[3];
        value.data = base::LoadLe32(raw + 4);
    }
    if (!group.dynamicRefTable.LookupResourceValue(value))
        return StatusBadValue;
    return 0;
}

int32_t TResourceTable::ResolveReference(TResValue& value, const TResConfig& config) const {
    int32_t block = 0;
    for (int count = 0;
         block >= 0 && value.dataType == TResValue::TypeReference && value.data != 0 && count < 20;
         ++count) {
        TResValue next = value;
        const int32_t index = FSource ? GetResource(value.data, next, config) : StatusBadIndex;
        if (index == StatusBadIndex)
            return StatusBadIndex;
        if (index < 0) {
            if (index == StatusBadValue)
                value = next; // a value whose reference could not be mapped stays as read
            return block;
        }
        value = next;
        block = index;
    }
    return block;
}

const std::string* TResourceTable::ValueString(const TResValue& value) const {
    if (value.dataType != TResValue::TypeString)
        return nullptr;
    return FValues.At(value.data);
}

const TDynamicRefTable* TResourceTable::AppDynamicRefTable() const {
    return FGroups.empty() ? nullptr : &FGroups.front()->dynamicRefTable;
}

std::string ResolvedAttributeString(const TXmlTree& tree, size_t index, const TResourceTable& table,
                                    const TResConfig& config, bool* notString, bool* unresolved) {
    TResValue value;
    tree.AttributeValue(index, value); // a value that failed to map is used as read
    if (value.dataType == TResValue::TypeString) {
        const std::string* s = tree.AttributeString(index);
        return s ? *s : std::string();
    }
    if (table.ResolveReference(value, config) < 0 && unresolved)
        *unresolved = true;
    if (value.dataType != TResValue::TypeString) {
        if (notString)
            *notString = true;
        return {};
    }
    const std::string* s = table.ValueString(value);
    return s ? *s : std::string();
}

} // namespace apk
