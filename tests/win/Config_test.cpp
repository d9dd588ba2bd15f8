// The configuration file beside the program: the auto-close setting across
// starts, the permission box filled from the catalogue, and a file the
// system refuses to write.
#include "WinTest.h"

#include <richedit.h>

using wintest::ConfigPath;
using wintest::Fixture;
using wintest::TWindowTest;

namespace {

class ConfigTest : public TWindowTest {
  protected:
    static void WriteConfig(const std::string& bytes) {
        ASSERT_TRUE(wintest::WriteText(ConfigPath(), bytes));
    }
    static std::string ConfigText() { return wintest::ReadText(ConfigPath()); }
};

CHARFORMAT2W FormatAt(HWND edit, LONG position) {
    CHARRANGE range{position, position + 1};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof(cf);
    SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    return cf;
}

} // namespace

TEST_F(ConfigTest, OnlyTheExactValueFalseUnticksTheBox) {
    struct Case {
        const char* value;
        bool ticked;
    };
    const Case cases[] = {{"false", false}, {"\"false\"", false}, {" false ", false},
                          {"False", true},  {"0", true},          {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Restart();
        const std::string content =
            std::string("[ApplicationConfig]\r\nIsCloseAfterInstall=") + c.value + "\r\n";
        WriteConfig(content);
        auto& form = Start(ExeCommand());
        EXPECT_EQ(form.ckbIsClose->Checked(), c.ticked);
        // Unticking stores "false" again; a ticked start writes nothing.
        const std::string expected =
            c.ticked ? content
                     : std::string("[ApplicationConfig]\r\nIsCloseAfterInstall=false\r\n");
        EXPECT_EQ(ConfigText(), expected);
    }
}

TEST_F(ConfigTest, AMissingFileTicksTheBoxAndTheSettingSurvivesARestart) {
    auto& form = Start(ExeCommand());
    EXPECT_TRUE(form.ckbIsClose->Checked());
    EXPECT_EQ(GetFileAttributesW(win::Wide(ConfigPath()).c_str()), INVALID_FILE_ATTRIBUTES);
    Click(form.ckbIsClose);
    EXPECT_FALSE(form.ckbIsClose->Checked());
    EXPECT_NE(ConfigText().find("IsCloseAfterInstall=false"), std::string::npos);
    CloseForm();

    auto& again = Start(ExeCommand());
    EXPECT_FALSE(again.ckbIsClose->Checked());
    Click(again.ckbIsClose);
    EXPECT_NE(ConfigText().find("IsCloseAfterInstall=true"), std::string::npos);
}

TEST_F(ConfigTest, PermissionsShowWithTitlesColouredByLevel) {
    // A GBK catalogue, as shipped: titles in Chinese.
    const std::string catalogue =
        "[ApplicationConfig]\r\nIsCloseAfterInstall=true\r\n"
        "[android.permission.INTERNET]\r\nTitle=\xCD\xF8\xC2\xE7\r\nLevel="
        "0\r\nDescription=\xC1\xAA\xCD\xF8\r\n" // 网络 / 联网
        "[android.permission.CAMERA]\r\nTitle=\xC5\xC4\xD5\xD5\r\nLevel="
        "2\r\nDescription=\xCF\xE0\xBB\xFA\r\n" // 拍照 / 相机
        "[ANDROID.PERMISSION.WRITE_EXTERNAL_STORAGE]\r\nTitle="
        "\xD0\xB4\xC8\xEB\r\nLevel=1\r\n"; // 写入, no description
    WriteConfig(catalogue);
    AaptAnswers("zh_label");
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    const std::string dashes(37, '-');
    // Names match the catalogue exactly: the upper-case section is not the
    // package's WRITE_EXTERNAL_STORAGE, which is listed by name with the other
    // permission the catalogue lacks; INTERNET, asked twice, shows once.
    const std::string expected = "网络\r\n联网\r\n" + dashes + "\r\n\r\n\r\n" + "拍照\r\n相机\r\n" +
                                 dashes + "\r\n\r\n\r\n" + "其他权限（本程序暂无说明）\r\n" +
                                 "android.permission.WRITE_EXTERNAL_STORAGE\r\n" +
                                 "android.permission.READ_EXTERNAL_STORAGE";
    EXPECT_EQ(form.txtPermissionInfo->AllText(), expected);

    const HWND edit = form.txtPermissionInfo->Handle();
    struct Probe {
        LONG position;
        COLORREF color;
        int twips;
        bool bold;
    };
    // Positions count one character per line break inside the control.
    const LONG blockLength = 2 + 1 + 2 + 1 + 37 + 1 + 1 + 1;
    const Probe probes[] = {
        {0, RGB(0, 128, 0), 200, true},           // 网络, level 0
        {3, 0, 180, false},                       // its description
        {blockLength, RGB(255, 0, 0), 200, true}, // 拍照, level 2
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.position);
        const CHARFORMAT2W cf = FormatAt(edit, p.position);
        EXPECT_EQ(cf.yHeight, p.twips);
        EXPECT_EQ((cf.dwEffects & CFE_BOLD) != 0, p.bold);
        if (p.bold) {
            EXPECT_EQ(cf.crTextColor, p.color);
            EXPECT_FALSE(cf.dwEffects & CFE_AUTOCOLOR);
        } else {
            EXPECT_TRUE(cf.dwEffects & CFE_AUTOCOLOR);
        }
        EXPECT_EQ(win::Narrow(cf.szFaceName), "宋体");
    }
}

TEST_F(ConfigTest, ARefusedWriteShowsTheErrorAndKeepsTheFile) {
    const std::string content =
        "[ApplicationConfig]\r\nIsCloseAfterInstall=false\r\n[x]\r\nTitle=y\r\n";
    WriteConfig(content);
    ASSERT_TRUE(SetFileAttributesW(win::Wide(ConfigPath()).c_str(), FILE_ATTRIBUTE_READONLY));
    AaptAnswers("zh_label");
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    SetFileAttributesW(win::Wide(ConfigPath()).c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, "Unable to write to " + ConfigPath() + ".");
    EXPECT_EQ(ConfigText(), content);
    // The failure ended the start-up before the package was loaded.
    EXPECT_FALSE(form.ckbIsClose->Checked());
    EXPECT_TRUE(doubles::LogLines("aapt").empty());
    EXPECT_FALSE(form.btnInstall->Enabled());
}
