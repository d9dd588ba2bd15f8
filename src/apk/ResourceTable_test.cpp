#include "apk/ResourceTable.h"

#include "TestFiles.h"
#include "apk/FileSource.h"
#include "apk/ZipReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace apk {
namespace {

namespace fs = std::filesystem;
const fs::path ApkFixtures = fs::path(POMELUX_FIXTURES) / "apk";

// --- A table written byte by byte: one package (0x7f) with one type of four entries.

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void Pad(std::vector<uint8_t>& b) {
    while (b.size() % 4)
        b.push_back(0);
}

// A UTF-8 string pool of short strings.
std::vector<uint8_t> Pool(const std::vector<std::string>& strings) {
    std::vector<uint8_t> b;
    Put16(b, 0x0001);
    Put16(b, 28);
    Put32(b, 0); // size, below
    Put32(b, uint32_t(strings.size()));
    Put32(b, 0);
    Put32(b, 0x100); // UTF-8
    Put32(b, uint32_t(28 + 4 * strings.size()));
    Put32(b, 0);
    std::vector<uint8_t> data;
    for (const std::string& s : strings) {
        Put32(b, uint32_t(data.size()));
        data.push_back(uint8_t(s.size()));
        data.push_back(uint8_t(s.size()));
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    }
    b.insert(b.end(), data.begin(), data.end());
    Pad(b);
    Set32(b, 4, uint32_t(b.size()));
    return b;
}

struct TEntrySpec {
    std::vector<uint8_t> bytes; // empty: no entry
};

std::vector<uint8_t> Compact(uint16_t key, uint8_t dataType, uint32_t data, uint16_t flags = 0) {
    std::vector<uint8_t> b;
    Put16(b, key);
    Put16(b, (uint32_t(dataType) << 8) | 0x0008 | flags);
    Put32(b, data);
    return b;
}
std::vector<uint8_t> Full(uint32_t key, uint8_t dataType, uint32_t data) {
    std::vector<uint8_t> b;
    Put16(b, 8);
    Put16(b, 0);
    Put32(b, key);
    Put16(b, 8);
    b.push_back(0);
    b.push_back(dataType);
    Put32(b, data);
    return b;
}

// The whole table: offsets in 16 bits (flag 0x02) or 32; `pastChunk` makes the
// last entry's offset point beyond the type chunk.
std::vector<uint8_t> Table(const std::vector<std::vector<uint8_t>>& entries, bool offset16,
                           bool pastChunk = false) {
    std::vector<uint8_t> type;
    const uint32_t headerSize = 20 + TResConfig::StoredSize;
    Put16(type, 0x0201);
    Put16(type, headerSize);
    Put32(type, 0);
    type.push_back(1);                   // type id
    type.push_back(offset16 ? 0x02 : 0); // flags
    Put16(type, 0);
    Put32(type, uint32_t(entries.size()));
    Put32(type, 0); // entriesStart, below
    Put32(type, TResConfig::StoredSize);
    type.resize(headerSize, 0);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < entries.size(); ++i) {
        uint32_t offset = entries[i].empty() ? 0xFFFFFFFF : uint32_t(data.size());
        if (pastChunk && i + 1 == entries.size())
            offset = 0x4000;
        if (offset16)
            Put16(type, offset == 0xFFFFFFFF ? 0xFFFF : offset / 4);
        else
            Put32(type, offset);
        data.insert(data.end(), entries[i].begin(), entries[i].end());
    }
    Pad(type);
    Set32(type, 16, uint32_t(type.size()));
    type.insert(type.end(), data.begin(), data.end());
    Set32(type, 4, uint32_t(type.size()));

    std::vector<uint8_t> typeSpec;
    Put16(typeSpec, 0x0202);
    Put16(typeSpec, 16);
    Put32(typeSpec, uint32_t(16 + 4 * entries.size()));
    typeSpec.push_back(1);
    typeSpec.push_back(0);
    Put16(typeSpec, 0);
    Put32(typeSpec, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        Put32(typeSpec, 0);

    const std::vector<uint8_t> types = Pool({"string"});
    const std::vector<uint8_t> keys = Pool({"icon", "label"});
    std::vector<uint8_t> pkg;
    Put16(pkg, 0x0200);
    Put16(pkg, 288);
    Put32(pkg, 0);
    Put32(pkg, 0x7f);
    for (const char c : std::string("com.example"))
        Put16(pkg, uint8_t(c));
    pkg.resize(12 + 256, 0);
    Put32(pkg, 288);                          // type strings
    Put32(pkg, 0);                            // last public type
    Put32(pkg, uint32_t(288 + types.size())); // key strings
    Put32(pkg, 0);                            // last public key
    Put32(pkg, 0);                            // type id offset
    for (const auto& part : {types, keys, typeSpec, type})
        pkg.insert(pkg.end(), part.begin(), part.end());
    Set32(pkg, 4, uint32_t(pkg.size()));

    const std::vector<uint8_t> values = Pool({"res/a.png", "Label"});
    std::vector<uint8_t> table;
    Put16(table, 0x0002);
    Put16(table, 12);
    Put32(table, 0);
    Put32(table, 1);
    table.insert(table.end(), values.begin(), values.end());
    table.insert(table.end(), pkg.begin(), pkg.end());
    Set32(table, 4, uint32_t(table.size()));
    return table;
}

// What entry `index` resolves to: a string, a number, or nothing (nullopt).
std::optional<std::string> Resolve(const TResourceTable& table, uint16_t index) {
    TResValue value;
    value.dataType = TResValue::TypeReference;
    value.data = 0x7f010000u | index;
    if (table.ResolveReference(value, TResConfig{}) < 0 ||
        value.dataType == TResValue::TypeReference)
        return std::nullopt;
    if (const std::string* s = table.ValueString(value))
        return *s;
    return "#" + std::to_string(value.data);
}

constexpr uint8_t String = TResValue::TypeString;
constexpr uint8_t IntDec = 0x10;

TEST(ResourceTableTest, ReadsCompactEntriesAndSixteenBitOffsets) {
    struct TCase {
        const char* name;
        std::vector<std::vector<uint8_t>> entries;
        bool offset16;
    };
    const TCase cases[] = {
        {"compact entries, 32-bit offsets",
         {Compact(0, String, 0), {}, Compact(1, IntDec, 42), Compact(1, String, 1)},
         false},
        {"compact entries, 16-bit offsets",
         {Compact(0, String, 0), {}, Compact(1, IntDec, 42), Compact(1, String, 1)},
         true},
        {"full entries, 16-bit offsets",
         {Full(0, String, 0), {}, Full(1, IntDec, 42), Full(1, String, 1)},
         true},
        {"full and compact entries mixed",
         {Full(0, String, 0), {}, Compact(1, IntDec, 42), Full(1, String, 1)},
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TResourceTable table;
        table.Load(std::make_unique<TMemorySource>(Table(c.entries, c.offset16)));
        EXPECT_EQ(Resolve(table, 0), "res/a.png");
        EXPECT_EQ(Resolve(table, 1), std::nullopt);
        EXPECT_EQ(Resolve(table, 2), "#42");
        EXPECT_EQ(Resolve(table, 3), "Label");
        EXPECT_EQ(Resolve(table, 4), std::nullopt);
    }
}

TEST(ResourceTableTest, LimitsOfTheNewEncodings) {
    // A compact entry cannot be a bag: one that says it is complex has no value.
    {
        TResourceTable table;
        table.Load(std::make_unique<TMemorySource>(
            Table({Compact(0, String, 0), Compact(1, String, 1, 0x0001)}, true)));
        EXPECT_EQ(Resolve(table, 0), "res/a.png");
        EXPECT_EQ(Resolve(table, 1), std::nullopt);
    }
    // A 16-bit offset past the type chunk finds no entry.
    {
        TResourceTable table;
        table.Load(std::make_unique<TMemorySource>(
            Table({Compact(0, String, 0), Compact(1, String, 1)}, true, true)));
        EXPECT_EQ(Resolve(table, 0), "res/a.png");
        EXPECT_EQ(Resolve(table, 1), std::nullopt);
    }
    // The key only names the entry: one past the key pool keeps its value, as on a phone.
    {
        TResourceTable table;
        table.Load(std::make_unique<TMemorySource>(Table({Compact(0xFFFE, String, 1)}, true)));
        EXPECT_EQ(Resolve(table, 0), "Label");
    }
    // An entry count whose 16-bit offsets would run past the type chunk is refused.
    {
        std::vector<uint8_t> bytes = Table({Compact(0, String, 0)}, true);
        TResourceTable table;
        table.Load(std::make_unique<TMemorySource>(bytes));
        // The entry count sits 12 bytes into the type chunk, the last chunk of the table.
        const size_t typeAt = bytes.size() - (20 + TResConfig::StoredSize + 4 + 8);
        ASSERT_EQ(bytes[typeAt], 0x01);
        Set32(bytes, typeAt + 12, 0x10000);
        TResourceTable damaged;
        EXPECT_THROW(damaged.Load(std::make_unique<TMemorySource>(bytes)), TFormatError);
    }
}

// --- The rewritten fixture tables resolve every resource as their sources do.

std::vector<uint8_t> TableOf(const fs::path& apk) {
    TZipReader zip(OpenFileForReading(apk.string()));
    const auto* entry = zip.Find("resources.arsc");
    return entry ? zip.Extract(*entry) : std::vector<uint8_t>{};
}

std::vector<std::string> EveryValue(const fs::path& apk) {
    TResourceTable table;
    table.Load(std::make_unique<TMemorySource>(TableOf(apk)));
    std::vector<std::string> out;
    for (const uint16_t density : {0, 160, 240, 320, 480, 0xFFFE}) {
        TResConfig config;
        config.density = density;
        config.sdkVersion = 34;
        for (uint32_t type = 1; type <= 12; ++type)
            for (uint32_t entry = 0; entry < 16; ++entry) {
                TResValue value;
                value.dataType = TResValue::TypeReference;
                value.data = 0x7f000000u | (type << 16) | entry;
                const int32_t block = table.ResolveReference(value, config);
                const std::string* s = table.ValueString(value);
                out.push_back(std::to_string(block) + " " + std::to_string(value.dataType) + " " +
                              std::to_string(value.data) + " " + (s ? *s : ""));
            }
    }
    return out;
}

TEST(ResourceTableTest, RewrittenTablesHoldTheSourcesValues) {
    const struct {
        const char* modern;
        const char* source;
    } pairs[] = {{"compact", "kitchen"}, {"offset16", "icon_webp"}, {"modern", "icon_webp"}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.modern);
        const auto source = EveryValue(ApkFixtures / (std::string(p.source) + ".apk"));
        EXPECT_EQ(EveryValue(ApkFixtures / "modern" / (std::string(p.modern) + ".apk")), source);
        // Not a sweep of nothing: the icons and labels are among the values.
        EXPECT_NE(
            std::count_if(source.begin(), source.end(),
                          [](const std::string& v) { return v.find("res/") != std::string::npos; }),
            0);
    }
}

} // namespace
} // namespace apk
