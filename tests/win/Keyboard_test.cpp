// The window from the keyboard and to a screen reader, read from the running
// window: where Tab goes, what Enter, Space and the access keys press, and the
// names the system's accessibility interface gives each field and the icon.
#include "WinTest.h"

#include <oleacc.h>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

class KeyboardTest : public TWindowTest {
  protected:
    app::TfrmMain& StartWithPackage() {
        AaptAnswers("zh_label");
        auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
        SetForegroundWindow(form.Handle());
        Pump(20);
        return form;
    }

    // A key as the message loop hands it to the dialog manager.
    void Key(UINT message, WPARAM key) {
        MSG msg{GetFocus(), message, key, 0, 0, {}};
        if (!IsDialogMessageW(Form->Handle(), &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Pump(10);
    }

    std::string FocusName() const {
        const ui::TControl* focused = Form->FindByHandle(GetFocus());
        return focused ? focused->Name() : "<none>";
    }
};

// The system's accessible object of a control, as a screen reader gets it.
struct TRead {
    std::string name, value;
    long role = 0;
};
TRead ReadAccessible(HWND hwnd) {
    TRead read;
    IAccessible* accessible = nullptr;
    if (FAILED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&accessible))) ||
        !accessible) {
        ADD_FAILURE() << "no accessible object";
        return read;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    if (accessible->get_accName(self, &text) == S_OK && text)
        read.name = win::Narrow(std::wstring_view(text, SysStringLen(text)));
    SysFreeString(text);
    text = nullptr;
    if (accessible->get_accValue(self, &text) == S_OK && text)
        read.value = win::Narrow(std::wstring_view(text, SysStringLen(text)));
    SysFreeString(text);
    VARIANT role;
    VariantInit(&role);
    if (accessible->get_accRole(self, &role) == S_OK && role.vt == VT_I4)
        read.role = role.lVal;
    accessible->Release();
    return read;
}

} // namespace

// Tab goes round every control a user can reach, in the order the window reads;
// Shift+Tab goes back.
TEST_F(KeyboardTest, TabGoesRoundEveryControlInReadingOrder) {
    auto& form = StartWithPackage();
    ASSERT_EQ(FocusName(), "btnInstall");
    std::vector<std::string> order;
    for (int i = 0; i < 30 && (order.empty() || order.back() != "btnInstall"); ++i) {
        Key(WM_KEYDOWN, VK_TAB);
        order.push_back(FocusName());
    }
    const std::vector<std::string> expected = {
        "btnOpenApk",     "btnClose",       "ckbIsClose",        "lblGoMarket",   "lblDownDriver",
        "lblCheckUpdate", "lblHelp",        "lblAppName",        "lblAppVersion", "lblSysRequest",
        "lblFileSize",    "lblPackageName", "txtPermissionInfo", "lblSignature",  "btnInstall"};
    EXPECT_EQ(order, expected);

    // The status line's links, once shown, come after the fields.
    form.lblDetails->SetVisible(true);
    form.txtSignature->SetFocus();
    Key(WM_KEYDOWN, VK_TAB);
    EXPECT_EQ(FocusName(), "lblDetails");

    BYTE keys[256] = {};
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    Key(WM_KEYDOWN, VK_TAB);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(FocusName(), "lblSignature");
}

// Enter presses "安装" from the fields, and the focused button or link itself;
// Space clicks a focused link; Alt with a button's letter presses it.
TEST_F(KeyboardTest, EnterSpaceAndAccessKeysPressWhatTheySay) {
    auto& form = StartWithPackage();
    std::vector<std::string> pressed;
    form.btnInstall->OnClick = [&] { pressed.push_back("安装"); };
    form.btnClose->OnClick = [&] { pressed.push_back("关闭"); };
    form.btnOpenApk->OnClick = [&] { pressed.push_back("打开APK"); };
    form.lblGoMarket->OnClick = [&] { pressed.push_back("市场"); };

    form.txtAppName->SetFocus();
    Key(WM_KEYDOWN, VK_RETURN);
    form.btnClose->SetFocus();
    Key(WM_KEYDOWN, VK_RETURN);
    form.lblGoMarket->SetFocus();
    Key(WM_KEYDOWN, VK_RETURN);
    Key(WM_KEYDOWN, VK_SPACE);
    form.txtPackageName->SetFocus();
    Key(WM_SYSCHAR, 'o');
    Key(WM_SYSCHAR, 'I');
    EXPECT_EQ(pressed,
              (std::vector<std::string>{"安装", "关闭", "市场", "市场", "打开APK", "安装"}));

    // A greyed "安装" is not pressed by Enter.
    pressed.clear();
    form.btnInstall->SetEnabled(false);
    form.txtAppName->SetFocus();
    Key(WM_KEYDOWN, VK_RETURN);
    EXPECT_TRUE(pressed.empty());
    // The letters are on the buttons.
    EXPECT_EQ(form.btnInstall->Text(), "安装(&I)");
    EXPECT_EQ(form.btnOpenApk->Text(), "打开APK(&O)");
    EXPECT_EQ(form.btnClose->Text(), "关闭(&C)");
}

// Esc closes the phone picker as its cancel button does: nothing is installed.
TEST_F(KeyboardTest, EscClosesThePhonePicker) {
    auto& form = StartWithPackage();
    doubles::TScenario devices;
    devices.stdoutText = "List of devices attached\r\nA1\tdevice\r\nB2\tdevice\r\n\r\n";
    ASSERT_TRUE(doubles::SetScenario("adb", "devices -l", devices));
    static bool escaped = false;
    escaped = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND dialog = FindWindowW(L"#32770", L"选择手机");
        if (!dialog || escaped)
            return;
        escaped = true;
        HWND list = GetDlgItem(dialog, ui::kListChoiceListId);
        PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    Click(form.btnInstall);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(escaped);
    EXPECT_EQ(FindWindowW(L"#32770", L"选择手机"), nullptr);
    for (const std::string& line : doubles::LogLines("adb"))
        EXPECT_EQ(line.find("install"), std::string::npos) << line;
}

// A screen reader reads each field by its label, then its text; the icon by the
// app it shows.
TEST_F(KeyboardTest, FieldsAndTheIconHaveAccessibleNames) {
    auto& form = StartWithPackage();
    ASSERT_EQ(form.txtAppName->Text(), "番茄助手");
    struct TCase {
        ui::TControl* control;
        const char* name;
        long role;
    };
    const TCase cases[] = {
        {form.txtAppName, "应用名称：", ROLE_SYSTEM_TEXT},
        {form.txtAppVersion, "应用版本：", ROLE_SYSTEM_TEXT},
        {form.txtSysRequest, "系统要求：", ROLE_SYSTEM_TEXT},
        {form.txtFileSize, "应用大小：", ROLE_SYSTEM_TEXT},
        {form.txtPackageName, "应用包名：", ROLE_SYSTEM_TEXT},
        {form.txtSignature, "签　　名：", ROLE_SYSTEM_TEXT},
        {form.txtPermissionInfo, "权限描述", ROLE_SYSTEM_TEXT},
        {form.imgShowIcon, "应用图标：番茄助手", ROLE_SYSTEM_GRAPHIC},
        {form.lvPackages, "应用列表", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.control->Name());
        const TRead read = ReadAccessible(c.control->Handle());
        EXPECT_EQ(read.name, c.name);
        if (c.role) {
            EXPECT_EQ(read.role, c.role);
        }
    }
    const TRead name = ReadAccessible(form.txtAppName->Handle());
    EXPECT_EQ(name.name + name.value, "应用名称：番茄助手");
    EXPECT_EQ(ReadAccessible(form.txtPackageName->Handle()).value, form.txtPackageName->Text());

    // A button is read by its text, the access key's mark left out.
    EXPECT_EQ(ReadAccessible(form.btnInstall->Handle()).name.find('&'), std::string::npos);
    // The names follow the window: another package, another name; none before.
    form.txtAppName->SetText("未知");
    EXPECT_EQ(ReadAccessible(form.imgShowIcon->Handle()).name, "应用图标");
}
