#include "config/PermissionBlocks.h"

#include <gtest/gtest.h>

#include <map>

namespace config {
namespace {

using TCatalogue = std::map<std::pair<std::string, std::string>, std::string>;

std::vector<TTextRun> Build(const std::vector<std::string>& names, const TCatalogue& catalogue) {
    return BuildPermissionBlocks(names, [&](std::string_view section, std::string_view key) {
        const auto it = catalogue.find({std::string(section), std::string(key)});
        return it == catalogue.end() ? std::string() : it->second;
    });
}

const std::string kDashes(37, '-');
const std::string kFace = "宋体";

// Each run is appended as a line: the box adds CR LF after it.
TTextRun Title(const std::string& text, uint32_t color) {
    return {text, 10, color, true, kFace, true};
}

TTextRun Rest(const std::string& description) {
    return {description + "\r\n" + kDashes + "\r\n\r\n", 9, std::nullopt, false, kFace, true};
}

const TCatalogue kCatalogue = {
    {{"android.permission.INTERNET", "Title"}, "访问网络"},
    {{"android.permission.INTERNET", "Level"}, "0"},
    {{"android.permission.INTERNET", "Description"}, "连接互联网。"},
    {{"android.permission.SEND_SMS", "Title"}, "发送短信"},
    {{"android.permission.SEND_SMS", "Level"}, "2"},
    {{"android.permission.SEND_SMS", "Description"}, "可能产生费用。"},
    {{"android.permission.NO_TITLE", "Level"}, "2"},
    {{"android.permission.NO_TITLE", "Description"}, "不显示"},
    {{"android.permission.NO_DESCRIPTION", "Title"}, "只有标题"},
    {{"android.permission.NO_DESCRIPTION", "Level"}, "1"},
};

TEST(PermissionBlocks, BlocksFollowTheNamesThatHaveATitle) {
    const struct {
        const char* name;
        std::vector<std::string> names;
        std::vector<TTextRun> runs;
    } cases[] = {
        {"no_permissions", {}, {}},
        {"none_known", {"android.permission.UNKNOWN", "android.permission.NO_TITLE"}, {}},
        {"one",
         {"android.permission.INTERNET"},
         {Title("访问网络", kColorGreen), Rest("连接互联网。")}},
        {"unknown_and_untitled_left_out_order_kept",
         {"android.permission.SEND_SMS", "android.permission.UNKNOWN",
          "android.permission.NO_TITLE", "android.permission.INTERNET"},
         {Title("发送短信", kColorRed), Rest("可能产生费用。"), Title("访问网络", kColorGreen),
          Rest("连接互联网。")}},
        {"title_without_description",
         {"android.permission.NO_DESCRIPTION"},
         {Title("只有标题", kColorMaroon), Rest("")}},
        {"duplicate_shows_twice",
         {"android.permission.SEND_SMS", "android.permission.SEND_SMS"},
         {Title("发送短信", kColorRed), Rest("可能产生费用。"), Title("发送短信", kColorRed),
          Rest("可能产生费用。")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Build(c.names, kCatalogue), c.runs);
    }
}

TEST(PermissionBlocks, LevelColours) {
    const struct {
        std::optional<std::string> level;
        uint32_t color;
    } cases[] = {
        // 0xRRGGBB: green RGB(0,128,0), maroon RGB(128,0,0), red RGB(255,0,0).
        {"0", 0x008000},  {"1", 0x800000},  {"2", 0xFF0000},
        {"3", 0x008000},  {"01", 0x008000}, {"1.0", 0x008000},
        {" 2", 0x008000}, {"", 0x008000},   {std::nullopt, 0x008000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.value_or("<missing>"));
        TCatalogue catalogue = {{{"P", "Title"}, "T"}};
        if (c.level)
            catalogue[{"P", "Level"}] = *c.level;
        const auto runs = Build({"P"}, catalogue);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].colorRgb, c.color);
        EXPECT_EQ(LevelColor(c.level.value_or("")), c.color);
    }
}

TEST(PermissionBlocks, UntitledPermissionCostsOneRead) {
    std::vector<std::string> reads;
    BuildPermissionBlocks({"P"}, [&](std::string_view section, std::string_view key) {
        reads.push_back(std::string(section) + "/" + std::string(key));
        return std::string();
    });
    EXPECT_EQ(reads, std::vector<std::string>{"P/Title"});
}

} // namespace
} // namespace config
