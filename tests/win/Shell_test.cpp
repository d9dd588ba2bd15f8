// The window's part in the shell: the association written at a start without a
// package, the removal link, and the link labels with their hover look.
#include "WinTest.h"

#include "app/CommandLine.h"
#include "base/ScopeExit.h"
#include "shell/Association.h"
#include "shell/DefaultApp.h"
#include "shell/RegistryUtils.h"
#include "shell/WebLinks.h"
#include "thumbs/ThumbnailClsid.h"

#include <sddl.h>
#include <stdexcept>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

const wchar_t kProgIdKey[] = L"Software\\Classes\\velmora.apk";
const wchar_t kCommandKey[] = L"Software\\Classes\\velmora.apk\\shell\\open\\command";

bool KeyExists(const wchar_t* path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string DefaultValue(const wchar_t* path) {
    wchar_t data[1024];
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, path, nullptr, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS)
        return "<none>";
    return win::Narrow(data);
}

void SetKeyAccess(const wchar_t* path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, WRITE_DAC, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    RegCloseKey(key);
    LocalFree(descriptor);
}

class ShellTest : public TWindowTest {
  protected:
    void SetUp() override {
        TWindowTest::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, kProgIdKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.apk");
        shell::SetWebPageOpener([this](const std::string& address) { Opened.push_back(address); });
    }
    void TearDown() override {
        shell::SetWebPageOpener(nullptr);
        TWindowTest::TearDown();
    }
    std::vector<std::string> Opened;
};

} // namespace

TEST_F(ShellTest, AStartWithoutPackageRegistersAndOneWithAPackageDoesNot) {
    AaptAnswers("zh_label");
    Start(WithApk(Fixture("apk/zh_label.apk")));
    EXPECT_FALSE(KeyExists(kProgIdKey));
    Restart();

    Start(ExeCommand());
    EXPECT_EQ(DefaultValue(L"Software\\Classes\\.apk"), "velmora.apk");
    EXPECT_EQ(DefaultValue(kProgIdKey), "android APK程序");
    const std::string command = DefaultValue(kCommandKey);
    EXPECT_EQ(command, "\"" + win::ExePath() + "\" \"%1\"");
    // The shell's command, with a package, gives the package back through the argument rule.
    std::string started = command;
    started.replace(started.find("%1"), 2, "C:\\下载\\my app.apk");
    EXPECT_EQ(app::ApkArgument(started), "C:\\下载\\my app.apk");
}

TEST_F(ShellTest, TheRemovalLinkAsksFirstAndEndsTheProgramAfterwards) {
    auto& form = Start(ExeCommand());
    ASSERT_TRUE(KeyExists(kProgIdKey));

    BoxAnswer = IDNO;
    Click(form.lblRemoveAndUninstall);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].caption, "取消APK关联及卸载提示");
    EXPECT_EQ(Boxes[0].text,
              "取消APK关联后双击APK文件不能自动调用PomeluxAPK安装助手进行APK程序安装，"
              "取消成功后删除PomeluxAPK安装助手目录即完成卸载过程，是否继续?");
    EXPECT_EQ(Boxes[0].flags, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON1));
    EXPECT_TRUE(KeyExists(kProgIdKey));
    EXPECT_FALSE(ui::Application().Terminated());

    BoxAnswer = IDYES;
    Click(form.lblRemoveAndUninstall);
    ASSERT_EQ(Boxes.size(), 3u);
    EXPECT_EQ(Boxes[2].text,
              "APK文件关联取消成功！你可以安全删除PomeluxAPK安装助手目录卸载PomeluxAPK安装助手!"
              "更多Android软件请访问Pomelux:WWW.POMELUX.COM");
    EXPECT_EQ(Boxes[2].caption, "PomeluxAPK安装助手");
    EXPECT_FALSE(KeyExists(kProgIdKey));
    EXPECT_TRUE(ui::Application().Terminated());
}

// Another phone assistant holds the user's choice for .apk: the start window says
// so in one line, whose link asks Windows (never the registry) for the choice;
// once the user has chosen the program, the line goes.
TEST_F(ShellTest, TheDefaultAppLineShowsWhileAnotherProgramHoldsTheChoice) {
    const std::wstring choiceKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk\\UserChoice";
    const auto setChoice = [&](const wchar_t* progId) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, choiceKey.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"ProgId", 0, REG_SZ, reinterpret_cast<const BYTE*>(progId),
                       static_cast<DWORD>((wcslen(progId) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    };
    const auto cleanUp = base::ScopeExit([&] {
        RegDeleteTreeW(HKEY_CURRENT_USER, choiceKey.c_str());
        shell::SetDefaultChoiceAsker(nullptr);
    });
    std::vector<std::string> asked;
    // Windows' dialog, answered as a user who picks the program and "始终使用".
    shell::SetDefaultChoiceAsker([&](const std::string& ext) {
        asked.push_back(ext);
        setChoice(L"velmora.apk");
    });

    // No choice made: Explorer follows the association, no line.
    RegDeleteTreeW(HKEY_CURRENT_USER, choiceKey.c_str());
    {
        auto& form = Start(ExeCommand());
        EXPECT_FALSE(form.lblDefaultApp->Visible());
    }
    Restart();

    setChoice(L"Other.AssocFile.APK");
    auto& form = Start(ExeCommand());
    ASSERT_TRUE(form.lblDefaultApp->Visible());
    EXPECT_EQ(form.lblDefaultApp->Text(), "双击APK时会用其他程序打开，点此把本程序设为默认");
    EXPECT_TRUE(IsWindowVisible(form.lblDefaultApp->Handle()));
    // The choice is Windows' to write: the registration left it alone.
    EXPECT_EQ(DefaultValue(choiceKey.c_str()), "<none>");
    EXPECT_EQ(shell::TRegistryUtils::UserChoiceProgId(".apk"), "Other.AssocFile.APK");

    Click(form.lblDefaultApp);
    EXPECT_EQ(asked, std::vector<std::string>{".apk"});
    EXPECT_FALSE(form.lblDefaultApp->Visible());

    // Chosen in the settings page while the window waited: the line goes when
    // the window is back in front.
    setChoice(L"Other.AssocFile.APK");
    Restart();
    auto& again = Start(ExeCommand());
    ASSERT_TRUE(again.lblDefaultApp->Visible());
    // Picked by its file ("浏览" in the dialog): Windows names the Applications entry.
    const std::wstring byFile =
        L"Applications\\" + win::Wide(shell::ProgramFileName(win::ExePath()));
    setChoice(byFile.c_str());
    SendMessageW(again.Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_FALSE(again.lblDefaultApp->Visible());
}

// With Explorer's thumbnail handler beside the program, a start registers it with
// the association, and the removal link takes both away, leaving no key of ours.
TEST_F(ShellTest, TheThumbnailHandlerComesAndGoesWithTheAssociation) {
    const std::string dll = win::ExeFolder() + std::string(thumbs::kThumbnailDllName);
    ASSERT_TRUE(CopyFileW(win::Wide(wintest::WinPath(POMELUX_THUMBNAIL_DLL)).c_str(),
                          win::Wide(dll).c_str(), FALSE));
    const auto removeDll = base::ScopeExit([&] { DeleteFileW(win::Wide(dll).c_str()); });
    const std::wstring classKey =
        L"Software\\Classes\\CLSID\\" + win::Wide(thumbs::kThumbnailClsid);
    const std::wstring handler = L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
    const wchar_t* const types[] = {L".apk", L".xapk", L".apks", L".apkm"};

    auto& form = Start(ExeCommand());
    EXPECT_EQ(DefaultValue((classKey + L"\\InprocServer32").c_str()), dll);
    for (const wchar_t* ext : types)
        EXPECT_EQ(DefaultValue((L"Software\\Classes\\" + std::wstring(ext) + handler).c_str()),
                  thumbs::kThumbnailClsid);

    BoxAnswer = IDYES;
    Click(form.lblRemoveAndUninstall);
    EXPECT_TRUE(ui::Application().Terminated());
    EXPECT_FALSE(KeyExists(classKey.c_str()));
    for (const wchar_t* ext : types)
        EXPECT_FALSE(KeyExists((L"Software\\Classes\\" + std::wstring(ext)).c_str()));
}

TEST_F(ShellTest, ARefusedRemovalSaysSoAndTheProgramGoesOn) {
    auto& form = Start(ExeCommand());
    // The extension key is read-only for everyone: our value there cannot go.
    SetKeyAccess(L"Software\\Classes\\.apk", L"D:P(A;OICI;KR;;;WD)");
    BoxAnswer = IDYES;
    Click(form.lblRemoveAndUninstall);
    SetKeyAccess(L"Software\\Classes\\.apk", L"D:P(A;OICI;KA;;;WD)");
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[1].text.rfind("取消APK关联失败！", 0), 0u) << Boxes[1].text;
    EXPECT_NE(Boxes[1].text.find(win::SystemMessage(ERROR_ACCESS_DENIED)), std::string::npos)
        << Boxes[1].text;
    EXPECT_FALSE(ui::Application().Terminated());
}

TEST_F(ShellTest, LinksChangeColourAndCursorAndOpenTheirPages) {
    auto& form = Start(ExeCommand());
    struct Case {
        ui::TControl* label;
        ui::TColor rest, hover;
        const char* address; // nullptr: the removal link, which opens no page
    };
    const Case cases[] = {
        {form.lblGoMarket, ui::clMaroon, ui::clGreen, "https://www.pomelux.com/android/market/"},
        {form.lblDownDriver, ui::clMaroon, ui::clGreen,
         "https://www.pomelux.com/apk_install/driver.jsp"},
        {form.lblCheckUpdate, ui::clMaroon, ui::clGreen,
         "https://www.pomelux.com/apk_install/update.jsp?version=1.2"},
        {form.lblDownHint, ui::clGreen, ui::clRed,
         "https://www.pomelux.com/apk_install/driver.jsp"},
        {form.lblRemoveAndUninstall, ui::clBlack, ui::clRed, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label->Name());
        EXPECT_EQ(c.label->FontColor(), c.rest);
        // The mouse comes over the label and leaves it again.
        c.label->SetVisible(true);
        SendMessageW(c.label->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
        EXPECT_EQ(c.label->FontColor(), c.hover);
        EXPECT_EQ(ui::Application().Cursor(), ui::TCursor::HandPoint);
        SendMessageW(c.label->Handle(), WM_MOUSELEAVE, 0, 0);
        EXPECT_EQ(c.label->FontColor(), c.rest);
        EXPECT_EQ(ui::Application().Cursor(), ui::TCursor::Default);
        if (c.address) {
            Opened.clear();
            Click(c.label);
            Click(c.label); // each click opens the page again
            EXPECT_EQ(Opened, (std::vector<std::string>{c.address, c.address}));
        }
    }
}

TEST_F(ShellTest, APageThatCannotOpenGoesToTheErrorBox) {
    auto& form = Start(ExeCommand());
    shell::SetWebPageOpener([](const std::string&) { throw std::runtime_error("找不到文件。"); });
    Click(form.lblGoMarket);
    ASSERT_EQ(Boxes.size(), 1u);
    // A Chinese full stop ends the sentence: no "." after it.
    EXPECT_EQ(Boxes[0].text, "找不到文件。");
    EXPECT_FALSE(ui::Application().Terminated());
}
