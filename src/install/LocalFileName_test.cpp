/*
 * Pins down which names count as plain Windows file names, and how a list of session names becomes
 * local part names.
 */
#include "install/LocalFileName.h"

#include <gtest/gtest.h>

namespace install {
namespace {

// Each case checks one rule: device stems in any case, with or without an extension; trailing dots
// and blanks; streams; separators; ".."; a leading '.' or '-'; non-ASCII and special characters.
TEST(LocalFileName, OnlyNamesThatAreOneOrdinaryFileInAnyFolder) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"base.apk", true},
        {"config.arm64_v8a.apk", true},
        {"camera.config.zh.apk", true},
        {"part1.apk", true},
        {"Nullable.apk", true}, // a device name only as a whole stem
        {"console.apk", true},
        {"com10.apk", true}, // COM and LPT go from 0 to 9
        {"nul.apk", false},  // devices, with or without an extension, any case
        {"NUL", false},
        {"Con.apk", false},
        {"aux.config.zh.apk", false},
        {"prn.apk", false},
        {"COM1.apk", false},
        {"lpt9", false},
        {"com0.obb", false},
        {"base.apk.", false}, // Windows drops trailing dots and blanks
        {"base.apk ", false},
        {"base.apk:stream", false},
        {"a\\b.apk", false},
        {"../base.apk", false},
        {"a..apk", false},
        {".hidden.apk", false},
        {"-r.apk", false}, // would read as an option
        {"", false},
        {"名字.apk", false},
        {"a\"b.apk", false},
        {"a*b.apk", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainWindowsFileName(c.name), c.plain) << c.name;
    // Sixty letters plus ".apk" make 64 characters, the longest name accepted; 61 letters make 65.
    EXPECT_TRUE(IsPlainWindowsFileName(std::string(60, 'a') + ".apk"));
    EXPECT_FALSE(IsPlainWindowsFileName(std::string(61, 'a') + ".apk"));
}

// Rejected names get part1, part2 and part3 in the order they appear. Where part1.apk and
// PART2.apk are session names that are kept, nul.apk gets part3.apk. Of two spellings of one name,
// only the first is kept.
TEST(LocalFileName, PartsKeepPlainUniqueNamesAndCountTheRest) {
    const struct {
        const char* what;
        std::vector<std::string> session;
        std::vector<std::string> files;
    } cases[] = {
        {"plain", {"base.apk", "config.zh.apk"}, {"base.apk", "config.zh.apk"}},
        {"devices",
         {"base.apk", "nul.apk", "con.apk", "aux.apk"},
         {"base.apk", "part1.apk", "part2.apk", "part3.apk"}},
        {"a counter name already taken by a part",
         {"base.apk", "nul.apk", "part1.apk", "PART2.apk"},
         {"base.apk", "part3.apk", "part1.apk", "PART2.apk"}},
        {"the same name in another case",
         {"base.apk", "Config.zh.apk", "config.zh.apk"},
         {"base.apk", "Config.zh.apk", "part1.apk"}},
        {"too long", {"base.apk", std::string(100, 'x') + ".apk"}, {"base.apk", "part1.apk"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartFileNames(c.session), c.files) << c.what;
}

TEST(LocalFileName, ObbCopiesAreCounted) {
    EXPECT_EQ(ObbFileName(0), "obb1.obb");
    EXPECT_EQ(ObbFileName(1), "obb2.obb");
    // Index 41 gives obb42.obb, which must itself pass the plain-name check.
    EXPECT_TRUE(IsPlainWindowsFileName(ObbFileName(41)));
}

} // namespace
} // namespace install
