#include "config/IniFile.h"

#include <gtest/gtest.h>

#include <map>

#include "config/Gbk.h"

namespace config {
namespace {

// The disk as a map. Without a stamp it forces a read per call, unless
// stamps are switched on; then the stamp is the file's version counter.
class TMemoryStore : public IFileStore {
  public:
    std::map<std::string, std::string> files;
    std::map<std::string, int> versions;
    bool stamps = false;
    bool unreadable = false;
    int reads = 0;

    std::optional<std::string> ReadAll(const std::string& path) override {
        ++reads;
        const auto it = files.find(path);
        if (unreadable || it == files.end())
            return std::nullopt;
        return it->second;
    }
    void ReplaceAll(const std::string& path, const std::string& bytes) override {
        files[path] = bytes;
        ++versions[path];
    }
    std::optional<TFileStamp> Stamp(const std::string& path) override {
        if (!stamps && !unreadable)
            return std::nullopt;
        const auto it = files.find(path);
        if (it == files.end())
            return TFileStamp{};
        return TFileStamp{true, it->second.size(), versions[path], 0};
    }
};

const std::string kPath = "C:\\程序\\PermissionInfo.cfg";

std::string Gbk(std::string_view utf8) {
    return Utf8ToGbk(utf8).value();
}

std::string ReadFrom(const std::string& file, std::string_view section, std::string_view key) {
    auto store = std::make_shared<TMemoryStore>();
    store->files[kPath] = file;
    return TIniFile(kPath, store).ReadString(section, key, "<default>");
}

struct TReadCase {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    std::string expected;
};

const std::string kBad = "\xEF\xBF\xBD";

TEST(IniFile, ReadsByTheProfileRules) {
    const TReadCase cases[] = {
        {"plain", "[A]\r\nk=v\r\n", "A", "k", "v"},
        {"section_and_key_case", "[ApplicationConfig]\r\nIsCloseAfterInstall=false\r\n",
         "APPLICATIONCONFIG", "iscloseafterinstall", "false"},
        {"value_case_kept", "[A]\r\nk=False\r\n", "a", "K", "False"},
        {"blanks_around_names_and_values", "  [ A b ]  \r\n \t k  x \t=  v  w \t\r\n", "A b",
         "k  x", "v  w"},
        {"blanks_around_asked_names", "[A]\r\nk=v\r\n", " A ", "\tk ", "v"},
        {"double_quotes", "[A]\r\nk= \" false \" \r\n", "A", "k", " false "},
        {"single_quotes", "[A]\r\nk='v'\r\n", "A", "k", "v"},
        {"mismatched_quotes_kept", "[A]\r\nk=\"v'\r\n", "A", "k", "\"v'"},
        {"lone_quote_kept", "[A]\r\nk=\"\r\n", "A", "k", "\""},
        {"empty_quotes", "[A]\r\nk=\"\"\r\n", "A", "k", ""},
        {"one_pair_only", "[A]\r\nk=\"\"v\"\"\r\n", "A", "k", "\"v\""},
        {"equals_in_value", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
        {"empty_value_is_not_default", "[A]\r\nk=\r\n", "A", "k", ""},
        {"lf_only_no_final_line_end", "[A]\nj=1\nk=v", "A", "k", "v"},
        {"missing_key", "[A]\r\nk=v\r\n", "A", "x", "<default>"},
        {"missing_section", "[A]\r\nk=v\r\n", "B", "k", "<default>"},
        {"key_of_other_section", "[A]\r\nk=v\r\n[B]\r\n", "B", "k", "<default>"},
        {"key_before_any_section", "k=v\r\n[A]\r\n", "A", "k", "<default>"},
        {"empty_file", "", "A", "k", "<default>"},
        {"comment_line", "[A]\r\n;k=v\r\n  ; k=w\r\n", "A", "k", "<default>"},
        {"semicolon_in_value", "[A]\r\nk=;v\r\n", "A", "k", ";v"},
        {"blank_and_other_lines", "[A]\r\n\r\nnot a key\r\n\r\nk=v\r\n", "A", "k", "v"},
        {"text_after_bracket", "[A] trailing\r\nk=v\r\n", "A", "k", "v"},
        {"header_without_bracket_is_no_header", "[A]\r\n[B\r\nk=v\r\n", "A", "k", "v"},
        {"first_of_repeated_keys", "[A]\r\nk=1\r\nK=2\r\n", "A", "k", "1"},
        {"first_of_repeated_sections", "[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "A", "k", "1"},
        {"repeated_section_adds_nothing", "[A]\r\n[a]\r\nk=2\r\n", "A", "k", "<default>"},
        {"gbk", Gbk("[权限]\r\n标题=短信\r\n"), "权限", "标题", "短信"},
        // 乚 is 81 5D in GBK: its second byte is ']', which must not close the header.
        {"gbk_trail_byte_is_bracket", Gbk("[乚]\r\nk=v\r\n"), "乚", "k", "v"},
        {"gbk_trail_byte_bracket_without_close", "[A]\r\n[\x81\x5D\r\nk=v\r\n", "A", "k", "v"},
        {"bad_gbk_bytes", "[A]\r\nk=a\xFF\x81\r\nj=2\r\n", "A", "k", "a" + kBad + kBad},
        {"bad_gbk_byte_does_not_eat_the_line_end", "[A]\r\nk=\x81\nj=2\r\n", "A", "j", "2"},
        {"gbk_file_is_not_utf8", "[A]\r\nk=\xE4\xB8\xAD\r\n", "A", "k", "涓" + kBad},
        {"utf8_bom", "\xEF\xBB\xBF[权限]\r\n标题=短信\r\n", "权限", "标题", "短信"},
        {"utf8_bom_bad_bytes", "\xEF\xBB\xBF[A]\nk=\xE4\xB8\n", "A", "k", kBad + kBad},
        {"bom_elsewhere_is_gbk", "[A]\r\nk=\xEF\xBB\xBF\r\n", "A", "k", "锘" + kBad},
        // Reads give at most 2047 bytes of the file's encoding, cut before a
        // character that would not fit whole.
        {"cut_ascii", "[A]\r\nk=" + std::string(3000, 'x') + "\r\n", "A", "k",
         std::string(2047, 'x')},
        {"not_cut_at_2047", "[A]\r\nk=" + std::string(2047, 'x') + "\r\n", "A", "k",
         std::string(2047, 'x')},
        {"cut_after_quotes_dropped", "[A]\r\nk=\"" + std::string(3000, 'x') + "\"\r\n", "A", "k",
         std::string(2047, 'x')},
        {"cut_gbk_whole_characters",
         "[A]\r\nk=x" + Gbk("中") + std::string(1, 'y') +
             [] {
                 std::string s;
                 for (int i = 0; i < 1500; ++i)
                     s += Gbk("中");
                 return s;
             }() +
             "\r\n",
         "A", "k",
         [] {
             // x(1) 中(2) y(1) then 1021 more 中 = 2046 bytes; the next would end at 2048.
             std::string s = "x中y";
             for (int i = 0; i < 1021; ++i)
                 s += "中";
             return s;
         }()},
        {"cut_utf8_whole_characters",
         "\xEF\xBB\xBF[A]\nk=" +
             [] {
                 std::string s;
                 for (int i = 0; i < 1000; ++i)
                     s += "中";
                 return s;
             }(),
         "A", "k",
         [] {
             std::string s;
             for (int i = 0; i < 682; ++i)
                 s += "中";
             return s;
         }()},
    };
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadFrom(c.file, c.section, c.key), c.expected);
    }
}

TEST(IniFile, MissingFileReadsAsDefaultWithoutWriting) {
    auto store = std::make_shared<TMemoryStore>();
    TIniFile ini(kPath, store);
    EXPECT_EQ(ini.ReadString("ApplicationConfig", "IsCloseAfterInstall", ""), "");
    EXPECT_TRUE(store->files.empty());
}

struct TWriteCase {
    const char* name;
    std::optional<std::string> before; // nullopt: no file
    std::string section;
    std::string key;
    std::string value;
    std::string after;
};

TEST(IniFile, WritesChangeOnlyTheKeysLine) {
    const TWriteCase cases[] = {
        {"replace_keeps_every_other_line",
         "; PermissionInfo\r\n[A]\r\nk = old \r\n\r\n[B]\r\nk=1\r\n", "A", "k", "new",
         "; PermissionInfo\r\n[A]\r\nk =new\r\n\r\n[B]\r\nk=1\r\n"},
        {"replace_in_other_case", "[APPLICATIONCONFIG]\r\nISCLOSEAFTERINSTALL=\"true\"\r\n",
         "ApplicationConfig", "IsCloseAfterInstall", "false",
         "[APPLICATIONCONFIG]\r\nISCLOSEAFTERINSTALL=false\r\n"},
        {"replace_last_line_without_line_end", "[A]\nk=old", "A", "k", "new", "[A]\nk=new"},
        {"replace_first_of_repeated", "[A]\r\nk=1\r\nk=2\r\n[a]\r\nk=3\r\n", "a", "K", "9",
         "[A]\r\nk=9\r\nk=2\r\n[a]\r\nk=3\r\n"},
        {"add_key_after_last_key_of_section", "[A]\r\nj=1\r\n\r\n; about B\r\n[B]\r\nj=2\r\n", "A",
         "k", "v", "[A]\r\nj=1\r\nk=v\r\n\r\n; about B\r\n[B]\r\nj=2\r\n"},
        {"add_key_to_empty_section", "[A]\r\n[B]\r\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
        {"add_key_to_first_of_repeated_sections", "[A]\r\n[a]\r\nk=2\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\n[a]\r\nk=2\r\n"},
        {"add_key_at_end_without_line_end", "[A]\nj=1", "A", "k", "v", "[A]\nj=1\nk=v\n"},
        {"new_section_at_end", "[A]\r\nj=1\r\n\r\n", "B", "k", "v",
         "[A]\r\nj=1\r\n\r\n[B]\r\nk=v\r\n"},
        {"new_section_lf_file_without_line_end", "[A]\nj=1", "B", "k", "v", "[A]\nj=1\n[B]\nk=v\n"},
        {"new_file", std::nullopt, "ApplicationConfig", "IsCloseAfterInstall", "false",
         "[ApplicationConfig]\r\nIsCloseAfterInstall=false\r\n"},
        {"empty_file", "", "ApplicationConfig", "IsCloseAfterInstall", "true",
         "[ApplicationConfig]\r\nIsCloseAfterInstall=true\r\n"},
        {"gbk_file_keeps_its_bytes", "[A]\r\nt=\xD6\xD0\xFF\x81\r\n", "A", "k", "值",
         "[A]\r\nt=\xD6\xD0\xFF\x81\r\nk=\xD6\xB5\r\n"},
        {"gbk_new_section", "[A]\r\n", "权限", "标题", "短信",
         "[A]\r\n" + Gbk("[权限]\r\n标题=短信\r\n")},
        {"utf8_bom_file_stays_utf8", "\xEF\xBB\xBF[A]\nk=旧\n", "A", "k", "新😀",
         "\xEF\xBB\xBF[A]\nk=新😀\n"},
        {"utf8_bom_only", "\xEF\xBB\xBF", "A", "k", "v", "\xEF\xBB\xBF[A]\r\nk=v\r\n"},
    };
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<TMemoryStore>();
        if (c.before)
            store->files[kPath] = *c.before;
        TIniFile ini(kPath, store);
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(store->files[kPath], c.after);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.value);
    }
}

TEST(IniFile, RefusesTextsThatWouldBreakTheFile) {
    const struct {
        const char* name;
        std::string section, key, value;
    } cases[] = {
        {"line_break_in_value", "A", "k", "true\r\n[B]"},
        {"line_feed_in_section", "A\nB", "k", "v"},
        {"equals_in_key", "A", "k=j", "v"},
        {"key_like_a_header", "A", "[B]", "v"},
        {"key_like_a_comment", "A", ";k", "v"},
        {"no_gbk_form", "A", "k", "😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<TMemoryStore>();
        store->files[kPath] = "[A]\r\nk=old\r\n";
        TIniFile ini(kPath, store);
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), std::invalid_argument);
        EXPECT_EQ(store->files[kPath], "[A]\r\nk=old\r\n");
    }
}

TEST(IniFile, ExistingFileThatCannotBeReadIsNotOverwritten) {
    auto store = std::make_shared<TMemoryStore>();
    store->files[kPath] = "[A]\r\nk=catalogue\r\n";
    store->unreadable = true;
    TIniFile ini(kPath, store);
    try {
        ini.WriteString("A", "j", "v");
        FAIL() << "no error";
    } catch (const TConfigWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + kPath);
    }
    EXPECT_EQ(store->files[kPath], "[A]\r\nk=catalogue\r\n");
}

TEST(IniFile, ParsedFileIsKeptUntilItsStampChanges) {
    auto store = std::make_shared<TMemoryStore>();
    store->stamps = true;
    store->files[kPath] = "[A]\r\nk=1\r\nj=2\r\n";
    TIniFile ini(kPath, store);
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
    EXPECT_EQ(ini.ReadString("A", "j", ""), "2");
    EXPECT_EQ(store->reads, 1);

    // Changed by someone else: a new stamp, a new read.
    store->ReplaceAll(kPath, "[A]\r\nk=3\r\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "3");
    EXPECT_EQ(store->reads, 2);

    // Our own write is seen at once.
    ini.WriteString("A", "k", "4");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "4");

    store->files.erase(kPath);
    EXPECT_EQ(ini.ReadString("A", "k", "gone"), "gone");
}

TEST(IniFile, HundredThousandSections) {
    std::string file;
    for (int i = 0; i < 100000; ++i)
        file += "[android.permission.P" + std::to_string(i) + "]\r\nTitle=t" + std::to_string(i) +
                "\r\nLevel=1\r\n";
    auto store = std::make_shared<TMemoryStore>();
    store->files[kPath] = file;
    store->stamps = true;
    TIniFile ini(kPath, store);
    EXPECT_EQ(ini.ReadString("android.permission.P99999", "Title", ""), "t99999");
    EXPECT_EQ(ini.ReadString("ANDROID.PERMISSION.P0", "title", ""), "t0");
    ini.WriteString("android.permission.P50000", "Description", "d");
    const std::string& after = store->files[kPath];
    EXPECT_EQ(after.size(), file.size() + std::string("Description=d\r\n").size());
    EXPECT_NE(
        after.find("[android.permission.P50000]\r\nTitle=t50000\r\nLevel=1\r\nDescription=d\r\n"
                   "[android.permission.P50001]"),
        std::string::npos);
}

} // namespace
} // namespace config
