#include "TestFiles.h"
#include "apk/ZipReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace apk {
namespace {

const std::string ZipDir = std::string(POMELUX_FIXTURES) + "/zip/";

TZipReader OpenZip(const std::string& name) {
    return TZipReader(OpenFileForReading(ZipDir + name));
}

// Extracts every member that the archive holds under the given lookup name and
// compares it with the file the fixture script put into the archive.
TEST(ZipReader, ExtractsMembersOfArchivesFromZipAndZipfile) {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.member);
        const TZipReader zip = OpenZip(c.archive);
        const TZipReader::TEntry* entry = zip.Find(c.member);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(zip.Extract(*entry),
                  testfiles::ReadWhole<std::vector<uint8_t>>(ZipDir + c.expectedFile));
    }
}

TEST(ZipReader, ListsEntriesAsStored) {
    const TZipReader zip = OpenZip("debian-zip64.zip");
    ASSERT_EQ(zip.Entries().size(), 1u);
    const TZipReader::TEntry& e = zip.Entries()[0];
    EXPECT_EQ(e.name, "-");
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.uncompressedSize, 9000u); // taken from the ZIP64 extra field
    EXPECT_FALSE(e.isDirectory);

    const TZipReader py = OpenZip("python.zip");
    std::vector<std::string> names;
    for (const auto& entry : py.Entries())
        names.push_back(entry.name + (entry.isDirectory ? " dir" : "") +
                        (entry.method == 0 ? " stored" : ""));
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
                const TZipReader::TEntry& expected =
                    zip.Entries()[static_cast<size_t>(c.expectedIndex)];
                EXPECT_EQ(found->name, expected.name);
                EXPECT_EQ(found->localHeaderOffset, expected.localHeaderOffset);
            }
        }
    }
    EXPECT_EQ(zip.Extract(*zip.Find("DUP.txt")),
              std::vector<uint8_t>({'f', 'i', 'r', 's', 't', '\n'}));
}

// Opens the archive and extracts every member; returns the failure's message.
std::string FailureOf(const std::string& path) {
    try {
        const TZipReader zip(OpenFileForReading(path));
        for (const auto& entry : zip.Entries())
            zip.Extract(entry);
    } catch (const base::TDataError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(ZipReader, ReportsDamagedArchivesWithTheirMessages) {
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
        EXPECT_EQ(FailureOf(ZipDir + "broken/" + c.file + ".zip"), c.message);
    }
}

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
            ADD_FAILURE() << c.path << " opened";
        } catch (const TFileOpenError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Records what is read, to show that extraction touches only the member's own bytes.
class TCountingFile final : public IRandomAccessFile {
  public:
    explicit TCountingFile(std::unique_ptr<IRandomAccessFile> inner, uint64_t* counter)
        : FInner(std::move(inner)), FCounter(counter) {}
    uint64_t Size() const override { return FInner->Size(); }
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
        bytesRead = 0;
        zip.Extract(entry);
        // the fixed part of the local header (for where the data starts) and the data
        EXPECT_EQ(bytesRead, 30 + entry.compressedSize) << member;
    }
}

TEST(ZipReader, ExtractsAPrefixWithoutUnpackingTheWholeMember) {
    const std::vector<uint8_t> bytes =
        testfiles::ReadWhole<std::vector<uint8_t>>(ZipDir + "debian.zip");
    const TZipReader zip(MakeMemoryFile(bytes));
    for (const char* member : {"AndroidManifest.xml", "res\\drawable\\icon.png"}) {
        const TZipReader::TEntry& entry = *zip.Find(member);
        const std::vector<uint8_t> full = zip.Extract(entry);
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
    ASSERT_LE(range.offset + range.size, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + range.offset,
                                   bytes.begin() + range.offset + range.size),
              zip.Extract(stored));

    const TZipReader::TEntry& deflated = *zip.Find("AndroidManifest.xml");
    ASSERT_EQ(deflated.method, 8);
    const auto packed = zip.StoredRange(deflated);
    EXPECT_EQ(packed.size, deflated.compressedSize);
    EXPECT_GE(packed.offset, deflated.localHeaderOffset + 30 + deflated.name.size());
}

} // namespace
} // namespace apk
