// One program per user: the released program, started while the window is open,
// hands its packages to that window and leaves without a window of its own; starts
// that race each other all reach it; what is not ours is ignored.
#include "WinTest.h"

#include "app/HandOver.h"
#include "base/ScopeExit.h"

#include <set>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

const std::string kProgram = wintest::WinPath(POMELUX_PROGRAM_EXE);

std::string PackageOf(const std::string& stem) {
    return stem == "zh_label" ? "com.pomelux.fixture.zhlabel" : "com.pomelux.fixture." + stem;
}

// Whether the process has a window of the program's class.
bool HasMainWindow(DWORD processId) {
    struct TSearch {
        DWORD pid;
        bool found = false;
    } search{processId};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto& s = *reinterpret_cast<TSearch*>(lp);
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            wchar_t cls[32] = {};
            GetClassNameW(h, cls, 32);
            if (pid == s.pid && wcscmp(cls, L"TfrmMain") == 0)
                s.found = true;
            return !s.found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A start of the released program, as Explorer makes it, seen from outside.
class TChild {
  public:
    explicit TChild(const std::vector<std::string>& packages) {
        std::wstring command = L"\"" + win::Wide(kProgram) + L"\"";
        for (const std::string& p : packages)
            command += L" \"" + win::Wide(p) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &Info))
            ADD_FAILURE() << "cannot start " << kProgram;
    }
    ~TChild() {
        if (!Info.hProcess)
            return;
        if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(Info.hProcess, 1);
        WaitForSingleObject(Info.hProcess, 5000);
        CloseHandle(Info.hProcess);
        CloseHandle(Info.hThread);
    }
    bool Ended() const { return WaitForSingleObject(Info.hProcess, 0) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = 0xDEAD;
        GetExitCodeProcess(Info.hProcess, &code);
        return code;
    }
    PROCESS_INFORMATION Info{};
    bool ShowedWindow = false;
};

class HandOverTest : public TWindowTest {
  protected:
    // The window reads the handed packages with the aapt.exe the release ships, so
    // each shows its own name.
    void SetUp() override {
        TWindowTest::SetUp();
        ASSERT_TRUE(UseOwnAapt());
    }
    void TearDown() override {
        TWindowTest::TearDown();
        RestoreAaptDouble();
    }

    // Keeps the window's messages flowing until every child has ended (bounded),
    // noting any child that opened a window of its own meanwhile.
    static bool WaitForAll(std::vector<std::unique_ptr<TChild>>& children) {
        return PumpUntil(
            [&] {
                bool all = true;
                for (auto& child : children) {
                    child->ShowedWindow =
                        child->ShowedWindow || HasMainWindow(child->Info.dwProcessId);
                    all = all && child->Ended();
                }
                return all;
            },
            30000);
    }
};

} // namespace

TEST_F(HandOverTest, ASecondStartHandsItsPackagesToTheOpenWindowAndLeaves) {
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    ASSERT_EQ(form.txtPackageName->Text(), PackageOf("zh_label"));
    // A path with blanks and Chinese, as a user's downloads are named.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string folder = win::Narrow(temp) + "交给 窗口\\";
    CreateDirectoryW(win::Wide(folder).c_str(), nullptr);
    const std::string named = folder + "我的 应用.apk";
    ASSERT_TRUE(
        CopyFileW(win::Wide(Fixture("apk/emoji.apk")).c_str(), win::Wide(named).c_str(), FALSE));
    const auto removeCopy = base::ScopeExit([&] {
        DeleteFileW(win::Wide(named).c_str());
        RemoveDirectoryW(win::Wide(folder).c_str());
    });

    std::vector<std::unique_ptr<TChild>> children;
    children.push_back(
        std::make_unique<TChild>(std::vector<std::string>{named, Fixture("apk/kitchen.apk")}));
    ASSERT_TRUE(WaitForAll(children));
    EXPECT_EQ(children[0]->ExitCode(), 0u);
    EXPECT_FALSE(children[0]->ShowedWindow);
    // The window takes them once the start has gone on.
    EXPECT_TRUE(PumpUntil([&] { return form.HandedOverCount() == 2; })) << form.HandedOverCount();
    // Both join the list after the package shown, which stays shown.
    ASSERT_EQ(form.lvPackages->RowCount(), 3);
    EXPECT_EQ(form.lvPackages->Cell(0, 0), "番茄助手");
    EXPECT_TRUE(PumpUntil([&] {
        return form.lvPackages->Cell(1, 0) == "Smile 😀 Party 🎉" &&
               form.lvPackages->Cell(2, 0) == "Kitchen";
    })) << form.lvPackages->Cell(1, 0)
        << " / " << form.lvPackages->Cell(2, 0);
    EXPECT_EQ(form.txtPackageName->Text(), PackageOf("zh_label"));
}

TEST_F(HandOverTest, StartsRacingEachOtherAllReachTheWindow) {
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    const std::vector<std::string> stems = {"bare", "emoji", "locales"};
    std::vector<std::unique_ptr<TChild>> children;
    for (const std::string& stem : stems)
        children.push_back(
            std::make_unique<TChild>(std::vector<std::string>{Fixture("apk/" + stem + ".apk")}));
    ASSERT_TRUE(WaitForAll(children));
    for (auto& child : children) {
        EXPECT_EQ(child->ExitCode(), 0u);
        EXPECT_FALSE(child->ShowedWindow);
    }
    EXPECT_TRUE(PumpUntil([&] { return form.HandedOverCount() == 3; })) << form.HandedOverCount();
    // Each joins the list, in whatever order the starts came.
    ASSERT_EQ(form.lvPackages->RowCount(), 4);
    std::multiset<std::string> names;
    for (int row = 1; row < 4; ++row)
        names.insert(form.lvPackages->Cell(row, 0));
    EXPECT_EQ(names, (std::multiset<std::string>{"bare.apk", "Smile 😀 Party 🎉", "Default"}));
}

TEST_F(HandOverTest, WhatIsNotOursIsIgnored) {
    auto& form = Start(WithApk(Fixture("apk/zh_label.apk")));
    const std::string good = *app::EncodeHandOver({Fixture("apk/kitchen.apk")});
    std::string cut = good.substr(0, good.size() - 1);
    const struct {
        const char* what;
        ULONG_PTR tag;
        std::string block;
    } cases[] = {
        {"another program's message", app::kHandOverMagic + 1, good},
        {"a block cut short", app::kHandOverMagic, cut},
        {"no block", app::kHandOverMagic, ""},
    };
    for (const auto& c : cases) {
        COPYDATASTRUCT data{c.tag, static_cast<DWORD>(c.block.size()),
                            c.block.empty() ? nullptr : const_cast<char*>(c.block.data())};
        DWORD_PTR answer = 0xFF;
        EXPECT_TRUE(SendMessageTimeoutW(form.Handle(), WM_COPYDATA, 0,
                                        reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                                        &answer))
            << c.what;
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE)) << c.what;
    }
    Pump(100);
    EXPECT_EQ(form.HandedOverCount(), 0u);
    EXPECT_EQ(form.txtPackageName->Text(), PackageOf("zh_label"));
}

namespace {

int StrangerReceived = 0;

// Another program's window: it would take anything sent to it.
LRESULT CALLBACK StrangerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
        ++StrangerReceived;
        return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace

// Another program's window of the same class name is not ours: the start opens a
// window of its own, and the other window gets nothing.
TEST_F(HandOverTest, AStartWithoutOurWindowOpensItsOwn) {
    // The class name is free in this process: no window of ours has been made yet
    // by this test, and the class is given back before the next one.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = StrangerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TfrmMain";
    UnregisterClassW(L"TfrmMain", GetModuleHandleW(nullptr));
    ASSERT_TRUE(RegisterClassExW(&wc));
    HWND stranger = CreateWindowExW(0, L"TfrmMain", L"stranger", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                    100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(stranger, nullptr);
    {
        TChild child({Fixture("apk/kitchen.apk")});
        EXPECT_TRUE(PumpUntil([&] { return HasMainWindow(child.Info.dwProcessId); }, 30000));
        EXPECT_FALSE(child.Ended());
    }
    EXPECT_EQ(StrangerReceived, 0);
    DestroyWindow(stranger);
    UnregisterClassW(L"TfrmMain", GetModuleHandleW(nullptr));
}

// With no window open, starts at once are put in a row: the first opens the one
// window, the others find it and hand their packages over.
TEST_F(HandOverTest, StartsRacingWithNoWindowOpenMakeOneWindow) {
    std::vector<std::unique_ptr<TChild>> children;
    for (const char* stem : {"bare", "emoji", "locales"})
        children.push_back(std::make_unique<TChild>(
            std::vector<std::string>{Fixture(std::string("apk/") + stem + ".apk")}));
    auto windows = [&] {
        int n = 0;
        for (auto& child : children)
            n += HasMainWindow(child->Info.dwProcessId) ? 1 : 0;
        return n;
    };
    auto ended = [&] {
        int n = 0;
        for (auto& child : children)
            n += child->Ended() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return ended() == 2 && windows() == 1; }, 30000))
        << ended() << " ended, " << windows() << " windows";
    Pump(300); // no late second window
    EXPECT_EQ(windows(), 1);
    for (auto& child : children) {
        if (child->Ended()) {
            EXPECT_EQ(child->ExitCode(), 0u);
        }
    }
}
