/*
 * Tests TZipReader twice over: against fixture archives, and against small archives that the test
 * writes byte by byte. The fixture tests cover extraction under folded lookup names and the
 * directory listing. They also run Find before and after Entries() has been read, and check the
 * message of each failure, the bytes one extraction reads, prefix extraction and the stored range
 * of a member. For the written archives, Archive() lays out stored or single-block deflate members
 * and the cases alter single bytes. Verdict() then reports whether TZipRefused came while opening
 * or while extracting.
 */
#include "TestFiles.h"
#include "apk/ZipReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace apk {
namespace {

// Every fixture lies under POMELUX_FIXTURES/zip/; the trailing slash lets a member path be
// appended directly.
const std::string ZipDir = std::string(POMELUX_FIXTURES) + "/zip/";

// The reader takes ownership of the opened file, so each call gives an independent reader with its
// own caches.
TZipReader OpenZip(const std::string& name) {
    return TZipReader(OpenFileForReading(ZipDir + name));
}

// Extracts every member that the archive holds under the given lookup name and
// compares it with the file the fixture script put into the archive.
TEST(ZipReader, ExtractsMembersOfArchivesFromZipAndZipfile) {
    // The lookup names use backslashes and may differ in case from the stored ones, so each case
    // also exercises Find's folding. For example, python.zip's "res/Drawable-HDPI/Icon.png" is
    // expected to hold the same bytes as files/res/drawable/icon.png.
    const struct {
        const char* archive;
        const char* member;
        const char* expectedFile;
    } cases[] = {
        {"debian.zip", "AndroidManifest.xml", "files/AndroidManifest.xml"},
        {"debian.zip", "res\\drawable\\icon.png", "files/res/drawable/icon.png"},
        {"debian.zip", "res\\values\\strings.xml", "files/res/values/strings.xml"},
        {"debian.zip", "res\\raw\\empty.txt", "files/res/raw/empty.txt"},
        {"debian.zip", "assets\\readme.txt", "files/assets/readme.txt"},
        {"debian-zip64.zip", "-", "files/assets/readme.txt"},
        {"python.zip", "res\\Drawable-HDPI\\Icon.png", "files/res/drawable/icon.png"},
        {"python.zip", "AndroidManifest.xml", "files/AndroidManifest.xml"},
        {"python-zip64.zip", "assets\\readme.txt", "files/assets/readme.txt"},
        {"python-zip64.zip", "res\\drawable\\icon.png", "files/res/drawable/icon.png"},
        {"minimal.zip", "icon.png", "files/res/drawable/icon.png"},
        {"minimal.zip", "readme.txt", "files/assets/readme.txt"},
    };
    // A fresh reader per case keeps lookups from one case from filling caches that the next case
    // would then use.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.member);
        const TZipReader zip = OpenZip(c.archive);
        const TZipReader::TEntry* entry = zip.Find(c.member);
        // ASSERT stops the test here, so a missing member never reaches the dereference below.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(zip.Extract(*entry),
                  testfiles::ReadWhole<std::vector<uint8_t>>(ZipDir + c.expectedFile));
    }
}

TEST(ZipReader, ListsEntriesAsStored) {
    const TZipReader zip = OpenZip("debian-zip64.zip");
    // The ZIP64 fixture holds exactly one member, named "-".
    ASSERT_EQ(zip.Entries().size(), 1u);
    const TZipReader::TEntry& e = zip.Entries()[0];
    EXPECT_EQ(e.name, "-");
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.uncompressedSize, 9000u); // taken from the ZIP64 extra field
    EXPECT_FALSE(e.isDirectory);

    const TZipReader py = OpenZip("python.zip");
    std::vector<std::string> names;
    // Each name gets suffixes so that one comparison checks the directory flag and the stored
    // method together; deflated entries get no suffix.
    for (const auto& entry : py.Entries())
        names.push_back(entry.name + (entry.isDirectory ? " dir" : "") +
                        (entry.method == 0 ? " stored" : ""));
    // The names stay as stored: a backslash name, a file "res/layout" beside the directory
    // "res/layout/", and three names that fold alike, two of them exactly "dup.txt".
    const std::vector<std::string> expected = {"res/ dir stored",
                                               "res/Drawable-HDPI/ dir stored",
                                               "res/Drawable-HDPI/Icon.png stored",
                                               "AndroidManifest.xml",
                                               "res\\raw\\backslash.txt stored",
                                               "res/raw/\xc3\x84pfel.txt",
                                               "res/layout",
                                               "res/layout/ dir stored",
                                               "dup.txt",
                                               "DUP.txt",
                                               "dup.txt"};
    EXPECT_EQ(names, expected);
}

TEST(ZipReader, FindsMembersByTheLookupRule) {
    const TZipReader zip = OpenZip("python.zip");
    // Reading the whole list first makes `zip` answer Find from its name index, while `fresh`
    // answers before its list has been read, so both lookup paths meet the same cases.
    zip.Entries();
    const TZipReader fresh = OpenZip("python.zip");
    const struct {
        const char* member;
        int expectedIndex; // position in Entries(), -1 for none
    } cases[] = {
        {"res\\Drawable-HDPI\\Icon.png", 2},
        {"RES\\drawable-hdpi\\ICON.PNG", 2},
        {"res/drawable-hdpi/icon.png", 2},
        {"res\\raw\\backslash.txt", 4},
        {"res/raw/BACKSLASH.txt", 4},
        {"res\\raw\\\xc3\x84pfel.txt", 5},
        {"res\\raw\\\xc3\xa4pfel.txt", -1}, // only A-Z fold, not other letters
        {"res\\layout", 6},                 // the file, not the directory entry beside it
        {"res\\layout\\", -1},              // directory entries never match
        {"res\\", -1},
        {"dup.txt", 8}, // the first of several matches
        {"Dup.TXT", 8},
        {"", -1},
        {" \t\r\n", -1},
        {"\x01\x1f ", -1},
        {" dup.txt", -1},
        {"dup.tx?", -1}, // no wildcards
        {"*.txt", -1},
        {"Icon.png", -1},
        {"res\\Drawable-HDPI\\Icon.png\\", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // Once before and once after the whole list has been read (two ways of looking).
        for (const TZipReader* reader : {&fresh, &zip}) {
            const TZipReader::TEntry* found = reader->Find(c.member);
            if (c.expectedIndex < 0) {
                EXPECT_EQ(found, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                // Entries from two readers are different objects, so a match is checked by name
                // and local header offset; the offset also tells the two "dup.txt" entries apart.
                const TZipReader::TEntry& expected =
                    zip.Entries()[static_cast<size_t>(c.expectedIndex)];
                EXPECT_EQ(found->name, expected.name);
                EXPECT_EQ(found->localHeaderOffset, expected.localHeaderOffset);
            }
        }
    }
    // "DUP.txt" folds to the same name as index 8, which comes before the exact-case "DUP.txt" at
    // index 9; the bytes "first\n" show that the first match in directory order is what gets
    // extracted.
    EXPECT_EQ(zip.Extract(*zip.Find("DUP.txt")),
              std::vector<uint8_t>({'f', 'i', 'r', 's', 't', '\n'}));
}

// Opens the archive and extracts every member; returns the failure's message.
std::string FailureOf(const std::string& path) {
    // Opening and extracting share one try, so the message is from whichever step fails first;
    // failures not derived from TDataError are not caught.
    try {
        const TZipReader zip(OpenFileForReading(path));
        for (const auto& entry : zip.Entries())
            zip.Extract(entry);
    } catch (const base::TDataError& e) {
        return e.what();
    }
    // A distinct string, so a case that expected a failure shows plainly in the assertion output.
    return "(no failure)";
}

TEST(ZipReader, ReportsDamagedArchivesWithTheirMessages) {
    // 67108864 is MaxMemberSize (64 * 1024 * 1024); this member states one byte more. The bomb
    // case below states a smaller size and only exceeds the limit while unpacking, hence "more
    // than".
    const std::string tooLarge =
        "The member \"big.bin\" is too large to be read (67108865 bytes, at most 67108864)";
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"empty", "Incomplete Zip File"},
        {"no-end-record", "Incomplete Zip File"},
        {"truncated-half", "Incomplete Zip File"},
        {"text", "Incomplete Zip File"},
        {"directory-offset-out-of-range", "Not a valid zip file!"},
        {"directory-count-too-high", "Not a valid zip file!"},
        {"local-offset-out-of-range", "Not a valid zip file!"},
        {"local-signature-wrong", "Not a valid zip file!"},
        {"members-overlap", "Not a valid zip file!"},
        {"size-past-directory", "Not a valid zip file!"},
        {"stored-sizes-differ", "Not a valid zip file!"},
        {"deflate-damaged", "error"},
        {"crc-mismatch", "error"},
        {"stored-crc-mismatch", "error"},
        {"deflate-longer-than-stated", "error"},
        {"deflate-shorter-than-stated", "Premature end of file reached"},
        {"deflate-cut-short", "Premature end of file reached"},
        {"stated-size-too-large", tooLarge},
        {"bomb-actual-size",
         "The member \"bomb.bin\" is too large to be read (more than 67108864 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each damaged archive lies in broken/ as NAME.zip.
        EXPECT_EQ(FailureOf(ZipDir + "broken/" + c.file + ".zip"), c.message);
    }
}

// Opening fails before any reader is made, with a message that quotes the path and adds the
// system's reason.
TEST(ZipReader, ReportsAFileThatCannotBeOpened) {
    const std::string missing = ZipDir + "no-such-file.apk";
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "Cannot open file \"" + missing + "\". No such file or directory"},
        {ZipDir + "files", "Cannot open file \"" + ZipDir + "files\". Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            OpenFileForReading(c.path);
            // Reached only when opening did not throw, which this test counts as a failure.
            ADD_FAILURE() << c.path << " opened";
        } catch (const TFileOpenError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Records what is read, to show that extraction touches only the member's own bytes.
class TCountingFile final : public IRandomAccessFile {
  public:
    // The counter is the caller's; it must outlive this file object.
    explicit TCountingFile(std::unique_ptr<IRandomAccessFile> inner, uint64_t* counter)
        : FInner(std::move(inner)), FCounter(counter) {}
    uint64_t Size() const override { return FInner->Size(); }
    // Counts the bytes asked for before delegating, so a read that then throws is counted too.
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        *FCounter += count;
        FInner->ReadAt(offset, buffer, count);
    }

  private:
    std::unique_ptr<IRandomAccessFile> FInner;
    uint64_t* FCounter;
};

TEST(ZipReader, ExtractionReadsOnlyTheLocalHeaderAndTheMembersData) {
    uint64_t bytesRead = 0;
    const TZipReader zip(
        std::make_unique<TCountingFile>(OpenFileForReading(ZipDir + "debian.zip"), &bytesRead));
    for (const char* member : {"AndroidManifest.xml", "res\\drawable\\icon.png"}) {
        const TZipReader::TEntry& entry = *zip.Find(member);
        // Reset after Find, so the directory reads made at construction and by the lookup are left
        // out.
        bytesRead = 0;
        zip.Extract(entry);
        // the local header with its name (checked against the central directory's,
        // as Android does) and the data
        EXPECT_EQ(bytesRead, 30 + entry.name.size() + entry.compressedSize) << member;
    }
}

TEST(ZipReader, ExtractsAPrefixWithoutUnpackingTheWholeMember) {
    const std::vector<uint8_t> bytes =
        testfiles::ReadWhole<std::vector<uint8_t>>(ZipDir + "debian.zip");
    const TZipReader zip(MakeMemoryFile(bytes));
    for (const char* member : {"AndroidManifest.xml", "res\\drawable\\icon.png"}) {
        const TZipReader::TEntry& entry = *zip.Find(member);
        const std::vector<uint8_t> full = zip.Extract(entry);
        // 33 bytes lies within both members; asking past the end below must return the whole
        // member, not pad it.
        EXPECT_EQ(zip.ExtractPrefix(entry, 33),
                  std::vector<uint8_t>(full.begin(), full.begin() + 33))
            << member;
        EXPECT_EQ(zip.ExtractPrefix(entry, full.size() + 100), full) << member;
    }
}

// The stored range is what a reader in place (the resource table of aapt) takes:
// for a stored member it is the member itself, for a deflated one its compressed
// bytes after the local header.
TEST(ZipReader, GivesTheStoredRangeOfAMember) {
    const std::vector<uint8_t> bytes =
        testfiles::ReadWhole<std::vector<uint8_t>>(ZipDir + "python.zip");
    const TZipReader zip(MakeMemoryFile(bytes));
    const TZipReader::TEntry& stored = *zip.Find("res\\Drawable-HDPI\\Icon.png");
    ASSERT_EQ(stored.method, 0);
    const auto range = zip.StoredRange(stored);
    // Guards the slice below against reading past the buffer.
    ASSERT_LE(range.offset + range.size, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + range.offset,
                                   bytes.begin() + range.offset + range.size),
              zip.Extract(stored));

    const TZipReader::TEntry& deflated = *zip.Find("AndroidManifest.xml");
    ASSERT_EQ(deflated.method, 8);
    const auto packed = zip.StoredRange(deflated);
    EXPECT_EQ(packed.size, deflated.compressedSize);
    // At least the 30-byte local header plus the name, and possibly more, because a local extra
    // field may lie in between.
    EXPECT_GE(packed.offset, deflated.localHeaderOffset + 30 + deflated.name.size());
}

// --- What Android's ZIP reader refuses, on archives written here byte by byte.

struct TMember {
    std::string name;
    std::string data;
    bool descriptor = false; // sizes and CRC in a data descriptor behind the data
    uint16_t method = 0;     // not 0: the data goes in as one stored deflate block
};

// Appends the low `bytes` bytes of `v`, lowest first (little-endian); Le(out, 0x04034b50, 4)
// appends 50 4B 03 04.
void Le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char(v >> (8 * i));
}

// Bitwise CRC-32 as ZIP uses it: reflected polynomial 0xEDB88320, start value all ones, result
// complemented.
uint32_t Crc(const std::string& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (const unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// An archive of the members, stored unless a member names its method; `comment`
// goes after the end record.
std::string Archive(const std::vector<TMember>& members, const std::string& comment = "") {
    // `out` collects local headers and data in member order; `central` collects the directory
    // entries, which are appended after the last member.
    std::string out, central;
    for (const TMember& m : members) {
        // The local header's position, recorded in this member's central entry.
        const uint32_t offset = uint32_t(out.size());
        const uint32_t crc = Crc(m.data), size = uint32_t(m.data.size());
        std::string packed = m.data;
        if (m.method != 0) {
            // A deflate stored block: the header byte 1 marks the final block of type "no
            // compression", then LEN and its complement NLEN. For "data", that is 01 04 00 FB FF
            // followed by the four bytes.
            std::string block(1, '\x01'); // the last block, not compressed
            Le(block, size, 2);
            Le(block, ~size & 0xffff, 2);
            packed = block + m.data;
        }
        const uint32_t packedSize = uint32_t(packed.size());
        // Bit 3 of the flags says the CRC and sizes follow the data in a descriptor, so the local
        // header carries zeros for them.
        const uint16_t flags = m.descriptor ? 0x0008 : 0;
        // The local header is 30 bytes: signature, version needed, flags, method, time and date,
        // CRC, compressed and uncompressed size, name length, extra length.
        Le(out, 0x04034b50, 4);
        Le(out, 20, 2);
        Le(out, flags, 2);
        Le(out, m.method, 2);
        Le(out, 0, 4); // time and date
        Le(out, m.descriptor ? 0 : crc, 4);
        Le(out, m.descriptor ? 0 : packedSize, 4);
        Le(out, m.descriptor ? 0 : size, 4);
        Le(out, uint32_t(m.name.size()), 2);
        Le(out, 0, 2);
        out += m.name + packed;
        if (m.descriptor) {
            // The descriptor: signature, CRC, compressed size, uncompressed size.
            Le(out, 0x08074b50, 4);
            Le(out, crc, 4);
            Le(out, packedSize, 4);
            Le(out, size, 4);
        }
        // The central entry is 46 bytes before its name and always holds the true CRC and sizes,
        // even when the local header has zeros.
        Le(central, 0x02014b50, 4);
        Le(central, 20, 2);
        Le(central, 20, 2);
        Le(central, flags, 2);
        Le(central, m.method, 2);
        Le(central, 0, 4);
        Le(central, crc, 4);
        Le(central, packedSize, 4);
        Le(central, size, 4);
        Le(central, uint32_t(m.name.size()), 2);
        Le(central, 0, 2); // extra
        Le(central, 0, 2); // comment
        Le(central, 0, 4); // disk, internal attributes
        Le(central, 0, 4); // external attributes
        Le(central, offset, 4);
        central += m.name;
    }
    const uint32_t at = uint32_t(out.size());
    out += central;
    // The end record is 22 bytes: signature, both disk numbers as zero, entry counts on this disk
    // and in total, directory size and offset, and comment length.
    Le(out, 0x06054b50, 4);
    Le(out, 0, 4);
    Le(out, uint32_t(members.size()), 2);
    Le(out, uint32_t(members.size()), 2);
    Le(out, uint32_t(central.size()), 4);
    Le(out, at, 4);
    Le(out, uint32_t(comment.size()), 2);
    // The comment length covers `comment` exactly, so only bytes added after this return count as
    // extraneous.
    return out + comment;
}

// "ok", "open: REASON" when opening is refused, "read: REASON" when reading a
// member is; other failures by their message.
std::string Verdict(const std::string& bytes) {
    // The inner handler labels refusals raised while listing or extracting as "read"; the outer
    // one labels those from the constructor as "open". TZipRefused must be caught before
    // TDataError, its base, or it would be reported by message.
    try {
        const TZipReader zip(MakeMemoryFile(std::vector<uint8_t>(bytes.begin(), bytes.end())));
        try {
            for (const auto& entry : zip.Entries())
                zip.Extract(entry);
        } catch (const TZipRefused& e) {
            return "read: " + e.Reason();
        }
    } catch (const TZipRefused& e) {
        return "open: " + e.Reason();
    } catch (const base::TDataError& e) {
        return e.what();
    }
    return "ok";
}

TEST(ZipReader, RefusesWhatAndroidsReaderRefuses) {
    const std::vector<TMember> sound = {{"AndroidManifest.xml", "manifest"}, {"res/a.txt", "text"}};
    const std::string good = Archive(sound);
    // The first member starts at offset 0, so its name begins right after the 30-byte local
    // header.
    const size_t firstName = 30; // the first local header's name
    auto changed = [&](size_t at, char c) {
        std::string b = good;
        b[at] = c;
        return b;
    };
    const struct {
        const char* name;
        std::string bytes;
        std::string verdict;
    } cases[] = {
        {"sound", good, "ok"},
        {"local name differs", changed(firstName + 18, 'm'),
         "read: Zip: lfh name did not match central directory"},
        {"local name length differs", changed(26, 18),
         "read: Zip: lfh name length did not match central directory for AndroidManifest.xml"},
        {"local size differs", changed(18, 7), "read: Zip: size/crc32 mismatch"},
        {"local CRC differs", changed(14, 0), "read: Zip: size/crc32 mismatch"},
        // The method is taken from the central directory and never compared.
        {"local method differs", changed(8, 8), "ok"},
        {"sizes in a data descriptor", Archive({{"a", "data", true}, {"b", "more"}}), "ok"},
        // Any method but stored is inflated, whatever number it has.
        {"deflate under method 21", Archive({{"a", "data", false, 21}, {"b", "more", false, 8}}),
         "ok"},
        {"data descriptor differs",
         [] {
             std::string b = Archive({{"a", "data", true}});
             // 30 header bytes + 1 name byte + 4 data bytes + 4 signature bytes reach the
             // descriptor's CRC; XOR 1 flips its lowest bit.
             b[30 + 1 + 4 + 4] ^= 1; // the descriptor's CRC
             return b;
         }(),
         "read: Zip: size/crc32 mismatch"},
        {"NUL in a name", Archive({{std::string("a\0b", 3), "x"}}),
         "open: Zip: invalid file name at entry 0"},
        {"stray continuation byte", Archive({{"ok", "x"}, {"a\x80", "y"}}),
         "open: Zip: invalid file name at entry 1"},
        {"lead byte without its continuation", Archive({{"a\xC3(", "x"}}),
         "open: Zip: invalid file name at entry 0"},
        {"0xFE in a name", Archive({{"a\xFE", "x"}}), "open: Zip: invalid file name at entry 0"},
        {"UTF-8 names", Archive({{"res/图标.png", "x"}, {"\xF0\x9F\x98\x80", "y"}}), "ok"},
        {"bytes glued in front",
         [&] {
             // The offsets move along, so every member is where the directory says.
             const std::string front = "dex\n035";
             // The prepended bytes move every member by front.size(), so the three stored offsets
             // are raised by the same amount.
             std::string b = front + good;
             auto shift = [&](size_t at) {
                 b[front.size() + at] = char(uint8_t(b[front.size() + at]) + front.size());
             };
             // With no comment, the end record is the last 22 bytes; its directory offset lies at
             // +16.
             const size_t end = good.size() - 22;
             // Only the low byte is read and adjusted: this archive is small enough that every
             // offset fits in one byte. After shifting, the second member moves from 57 to 64 and
             // the directory from 100 to 107, so no carry is needed.
             const size_t directory = uint8_t(good[end + 16]);
             // Offset 42 of a central entry is its local header offset. The second entry starts 46
             // + 19 bytes after the first (the fixed part plus the name "AndroidManifest.xml").
             shift(directory + 42);
             shift(directory + 46 + 19 + 42);
             shift(end + 16);
             return b;
         }(),
         "open: Zip: Entry at offset zero has invalid LFH signature a786564"},
        {"a byte behind the end record", good + "x",
         "open: Zip: 1 extraneous bytes at the end of the central directory"},
        {"a comment", Archive(sound, "signed"), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verdict(c.bytes), c.verdict);
    }
}

// The packages the fixture script makes in the three refused shapes.
TEST(ZipReader, RefusesTheRefusedFixturePackages) {
    // Packages the fixture script writes; Verdict takes their whole bytes.
    const std::string dir = std::string(POMELUX_FIXTURES) + "/apk/refused/";
    EXPECT_EQ(Verdict(testfiles::ReadWhole(dir + "lfh_name_mismatch.apk")),
              "read: Zip: lfh name did not match central directory");
    EXPECT_EQ(Verdict(testfiles::ReadWhole(dir + "nul_in_name.apk")),
              "open: Zip: invalid file name at entry 5");
    EXPECT_EQ(Verdict(testfiles::ReadWhole(dir + "glued_front.apk")),
              "open: Zip: Entry at offset zero has invalid LFH signature a786564");
}

} // namespace
} // namespace apk
