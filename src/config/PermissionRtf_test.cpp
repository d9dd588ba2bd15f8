#include "config/PermissionRtf.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/Utf.h"
#include "config/Gbk.h"

using namespace config;

namespace {

// A line of the box as a reader of the RTF subset we write sees it.
struct TShownLine {
    std::string text;
    bool bold = false;
    int colorIndex = 0; // 0: automatic
    int halfPoints = 0;
    bool operator==(const TShownLine&) const = default;
};

// Reads the control words the builder uses (\b \b0 \cfN \fsN \par \uN with one
// fallback character, escaped \ { }) and fails on anything else in the body,
// so that text escaping mistakes show up as stray control words.
std::vector<TShownLine> Read(const std::string& rtf, std::string& fontTable) {
    std::vector<TShownLine> lines;
    const std::size_t body = rtf.find("\\pard\\plain\\f0\\fs18");
    EXPECT_NE(body, std::string::npos);
    fontTable = rtf.substr(0, body);
    EXPECT_TRUE(rtf.ends_with("}"));
    TShownLine line;
    line.halfPoints = 18;
    std::u16string text;
    const std::string_view s(rtf.data() + body + 19, rtf.size() - body - 20);
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            ++i;
        } else if (c == '\\') {
            const char next = s[i + 1];
            if (next == '\\' || next == '{' || next == '}') {
                text += static_cast<char16_t>(next);
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j])))
                ++j;
            const std::string word(s.substr(i + 1, j - i - 1));
            std::size_t k = j;
            if (k < s.size() && s[k] == '-')
                ++k;
            while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])))
                ++k;
            const int number = k > j ? std::atoi(std::string(s.substr(j, k - j)).c_str()) : -1;
            if (k < s.size() && s[k] == ' ')
                ++k;
            i = k;
            if (word == "par") {
                line.text = base::Utf16ToUtf8(text);
                lines.push_back(line);
                text.clear();
            } else if (word == "b") {
                line.bold = number != 0;
            } else if (word == "cf") {
                line.colorIndex = number;
            } else if (word == "fs") {
                line.halfPoints = number;
            } else if (word == "u") {
                text += static_cast<char16_t>(static_cast<uint16_t>(number));
                EXPECT_EQ(s[i], '?');
                ++i;
            } else {
                ADD_FAILURE() << "unexpected control word \\" << word;
            }
        } else {
            EXPECT_TRUE(c != '{' && c != '}') << "unescaped brace";
            EXPECT_GE(static_cast<unsigned char>(c), 0x20);
            EXPECT_LT(static_cast<unsigned char>(c), 0x80);
            text += static_cast<char16_t>(c);
            ++i;
        }
    }
    EXPECT_TRUE(text.empty()) << "text after the last paragraph";
    return lines;
}

const std::string kDashes(37, '-');

TPermissionCatalogue Catalogue() {
    return TPermissionCatalogue::Parse(Utf8ToGbk("[android.permission.CAMERA]\r\n"
                                                 "Title=拍照和录像\r\nLevel=2\r\n"
                                                 "Description=可以使用相机{拍照}\\录像\r\n"
                                                 "[android.permission.INTERNET]\r\n"
                                                 "Title=访问网络\r\nLevel=0\r\n"
                                                 "[android.permission.VIBRATE]\r\n"
                                                 "Title=控制振动\r\nLevel=1\r\nDescription=d\r\n")
                                           .value());
}

} // namespace

TEST(PermissionRtf, BoxContents) {
    using L = TShownLine;
    const L empty = {"", false, 0, 18};
    const L dashes = {kDashes, false, 0, 18};
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<TShownLine> lines;
        std::size_t known, unknown;
    };
    const Case cases[] = {
        {"no permissions", {}, {}, 0, 0},
        {"known ones in order, with their level colours",
         {"android.permission.INTERNET", "android.permission.CAMERA", "android.permission.VIBRATE"},
         {{"访问网络", true, 1, 20},
          empty,
          dashes,
          empty,
          empty,
          {"拍照和录像", true, 3, 20},
          {"可以使用相机{拍照}\\录像", false, 0, 18},
          dashes,
          empty,
          empty,
          {"控制振动", true, 2, 20},
          {"d", false, 0, 18},
          dashes,
          empty,
          empty},
         3,
         0},
        {"repeats once, unknown ones after the known, near misses unknown",
         {"android.permission.CAMERA", "ANDROID.PERMISSION.CAMERA", "android.permission.CAMERA",
          " android.permission.CAMERA", "com.example.權限.😀", "com.example.\x01x{y}"},
         {{"拍照和录像", true, 3, 20},
          {"可以使用相机{拍照}\\录像", false, 0, 18},
          dashes,
          empty,
          empty,
          {"其他权限（本程序暂无说明）", true, 4, 20},
          {"ANDROID.PERMISSION.CAMERA", false, 4, 18},
          {" android.permission.CAMERA", false, 4, 18},
          {"com.example.權限.😀", false, 4, 18},
          {"com.example.<U+0001>x{y}", false, 4, 18}},
         1,
         4},
        {"invalid UTF-8 in a name",
         {"a\xFF"
          "b"},
         {{"其他权限（本程序暂无说明）", true, 4, 20},
          {"a\xEF\xBF\xBD"
           "b",
           false, 4, 18}},
         0,
         1},
        {"one unbroken word of 100,000 letters, and a direction override",
         {std::string(100000, 'A'), "com.evil.\u202Egpj"},
         {{"其他权限（本程序暂无说明）", true, 4, 20},
          {std::string(300, 'A') + "…", false, 4, 18},
          {"com.evil.<U+202E>gpj", false, 4, 18}},
         0,
         2},
    };
    const TPermissionCatalogue catalogue = Catalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TPermissionBox box = BuildPermissionRtf(c.names, catalogue);
        std::string fontTable;
        EXPECT_EQ(Read(box.rtf, fontTable), c.lines);
        EXPECT_EQ(box.known, c.known);
        EXPECT_EQ(box.unknown, c.unknown);
        // 宋体 in GB2312, and the colours: automatic, green, maroon, red, grey.
        EXPECT_NE(fontTable.find("\\fcharset134 \\'cb\\'ce\\'cc\\'e5;"), std::string::npos);
        EXPECT_NE(fontTable.find("{\\colortbl ;\\red0\\green128\\blue0;\\red128\\green0\\blue0;"
                                 "\\red255\\green0\\blue0;\\red128\\green128\\blue128;}"),
                  std::string::npos);
    }
}

TEST(PermissionRtf, DamagedCatalogueListsEveryName) {
    const TPermissionCatalogue damaged = TPermissionCatalogue::Parse(std::string(64, '\0'));
    const TPermissionBox box =
        BuildPermissionRtf({"android.permission.CAMERA", "android.permission.INTERNET"}, damaged);
    EXPECT_EQ(box.known, 0u);
    EXPECT_EQ(box.unknown, 2u);
}
