#include "config/PermissionCatalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/Gbk.h"
#include "config/IniFile.h"

using namespace config;
using namespace std::string_literals;

namespace {

std::string Gbk(std::string_view utf8) {
    return Utf8ToGbk(utf8).value();
}

const std::string kSmall = Gbk("[ApplicationConfig]\r\n"
                               "IsCloseAfterInstall=true\r\n"
                               "[android.permission.CAMERA]\r\n"
                               "Title=拍照和录像\r\n"
                               "Level=2\r\n"
                               "Description=可以使用相机\r\n"
                               "[android.permission.INTERNET]\r\n"
                               "title = \"访问网络\" \r\n"
                               "DESCRIPTION='完全的网络访问权限'\r\n"
                               "Title=second title is ignored\r\n"
                               "[android.permission.NO_TITLE]\r\n"
                               "Level=1\r\n"
                               "[android.permission.CAMERA]\r\n"
                               "Title=repeated section is ignored\r\n");

} // namespace

TEST(PermissionCatalogue, ReadsByTheFileRules) {
    const TPermissionCatalogue catalogue = TPermissionCatalogue::Parse(kSmall);
    EXPECT_EQ(catalogue.Damage(), TCatalogueDamage::None);
    const TPermissionInfo* camera = catalogue.Find("android.permission.CAMERA");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->title, "拍照和录像");
    EXPECT_EQ(camera->level, "2");
    EXPECT_EQ(camera->description, "可以使用相机");
    const TPermissionInfo* internet = catalogue.Find("android.permission.INTERNET");
    ASSERT_NE(internet, nullptr);
    EXPECT_EQ(internet->title, "访问网络");
    EXPECT_EQ(internet->description, "完全的网络访问权限");
    EXPECT_EQ(internet->level, "");
    EXPECT_EQ(catalogue.Find("android.permission.NO_TITLE"), nullptr);
}

TEST(PermissionCatalogue, NamesMatchExactly) {
    const TPermissionCatalogue catalogue = TPermissionCatalogue::Parse(kSmall);
    for (const char* name : {"ANDROID.PERMISSION.CAMERA", "android.permission.camera",
                             " android.permission.CAMERA", "android.permission.CAMERA ",
                             "android.permission.CAMERA\t", "android.permission.CAMER", ""})
        EXPECT_EQ(catalogue.Find(name), nullptr) << "'" << name << "'";
    EXPECT_NE(catalogue.Find("android.permission.CAMERA"), nullptr);
}

TEST(PermissionCatalogue, DamagedFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        TCatalogueDamage damage;
    };
    std::string utf16le = "\xFF\xFE";
    for (char c : std::string("[android.permission.CAMERA]\r\nTitle=x\r\n"))
        utf16le += std::string(1, c) + '\0';
    const Case cases[] = {
        {"missing or empty", "", TCatalogueDamage::None},
        {"blank lines only", "\r\n \r\n", TCatalogueDamage::None},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[a.b]\nTitle=相机\n", TCatalogueDamage::None},
        {"UTF-16 with its mark", utf16le, TCatalogueDamage::Utf16},
        {"UTF-16 without a mark", utf16le.substr(2), TCatalogueDamage::HoldsNul},
        {"NUL-filled", std::string(4096, '\0'), TCatalogueDamage::HoldsNul},
        {"a NUL inside", "[a.b]\r\nTitle=x\0y\r\n"s, TCatalogueDamage::HoldsNul},
        {"garbage", "\x89PNG\r\n\x1a\n\x13\x37\xC8\xFF garbage = 1\n",
         TCatalogueDamage::NoSections},
        {"keys without a section", "Title=x\nLevel=2\n", TCatalogueDamage::NoSections},
    };
    for (const Case& c : cases) {
        const TPermissionCatalogue catalogue = TPermissionCatalogue::Parse(c.bytes);
        EXPECT_EQ(catalogue.Damage(), c.damage) << c.what;
        if (c.damage != TCatalogueDamage::None) {
            EXPECT_EQ(catalogue.Size(), 0u) << c.what;
        }
    }
    EXPECT_NE(TPermissionCatalogue::Parse("\xEF\xBB\xBF[a.b]\nTitle=相机\n").Find("a.b"), nullptr);
}

TEST(PermissionCatalogue, LongValuesAreCutAsTheIniReaderCutsThem) {
    const std::string value = Gbk(std::string(2045, 'x') + "相机");
    const TPermissionCatalogue catalogue =
        TPermissionCatalogue::Parse("[p]\r\nTitle=" + value + "\r\n");
    ASSERT_NE(catalogue.Find("p"), nullptr);
    EXPECT_EQ(catalogue.Find("p")->title, std::string(2045, 'x') + "相"); // 2047 bytes of GBK
}

// The shipped catalogue reads the same through both readers.
TEST(PermissionCatalogue, AgreesWithTheIniReaderOnTheShippedFile) {
    std::ifstream in(POMELUX_CATALOGUE, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const TPermissionCatalogue catalogue = TPermissionCatalogue::Parse(bytes.str());
    EXPECT_EQ(catalogue.Damage(), TCatalogueDamage::None);
    const TIniFile ini(POMELUX_CATALOGUE);
    std::istringstream lines(GbkToUtf8(bytes.str()));
    std::size_t checked = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with('[') || line.starts_with("[ApplicationConfig]"))
            continue;
        const std::string name = line.substr(1, line.find(']') - 1);
        const TPermissionInfo* info = catalogue.Find(name);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(info->title, ini.ReadString(name, "Title", ""));
        EXPECT_EQ(info->level, ini.ReadString(name, "Level", ""));
        EXPECT_EQ(info->description, ini.ReadString(name, "Description", ""));
        ++checked;
    }
    EXPECT_GT(checked, 50u);
}

TEST(PermissionCatalogue, RepeatedNamesOnce) {
    const std::vector<std::string> names = {"a", "b", "a", "c", "b", "a", "A"};
    EXPECT_EQ(WithoutRepeats(names), (std::vector<std::string>{"a", "b", "c", "A"}));
    EXPECT_TRUE(WithoutRepeats({}).empty());
}

TEST(PermissionCatalogue, LoadsThroughTheFileStore) {
    struct TStore : IFileStore {
        std::optional<std::string> bytes;
        bool exists = false;
        std::optional<std::string> ReadAll(const std::string&) override { return bytes; }
        void ReplaceAll(const std::string&, const std::string&) override {
            ADD_FAILURE() << "the catalogue is never written";
        }
        std::optional<TFileStamp> Stamp(const std::string&) override {
            return TFileStamp{exists, 0, 0, 0};
        }
    } store;
    EXPECT_EQ(TPermissionCatalogue::Load(store, "x.cfg").Damage(), TCatalogueDamage::None);
    store.exists = true; // there, but the read failed (locked, no access)
    EXPECT_EQ(TPermissionCatalogue::Load(store, "x.cfg").Damage(), TCatalogueDamage::Unreadable);
    store.bytes = kSmall;
    const TPermissionCatalogue loaded = TPermissionCatalogue::Load(store, "x.cfg");
    EXPECT_EQ(loaded.Damage(), TCatalogueDamage::None);
    EXPECT_NE(loaded.Find("android.permission.CAMERA"), nullptr);
}
