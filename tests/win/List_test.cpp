// Several apps opened together, through the real window: the list under the
// buttons, each row read by the aapt.exe the release ships, "安装全部" onto one
// phone (the adb.exe double) and onto every phone (two device doubles behind the
// built-in host), a failure in the middle, its remedy, and a close during a run.
#include "DeviceDoubles.h"
#include "WinTest.h"

#include "base/ScopeExit.h"

#include <algorithm>
#include <functional>

using wintest::AnswerPicker;
using wintest::Fixture;
using wintest::TWindowTest;

namespace {

constexpr char kOnePhone[] = "List of devices attached\r\n0123456789ABCDEF\tdevice\r\n\r\n";

void AdbAnswers(const std::string& key, const std::string& out, const std::string& err = "",
                unsigned sleepMs = 0) {
    doubles::TScenario s;
    s.stdoutText = out;
    s.stderrText = err;
    s.sleepMs = sleepMs;
    ASSERT_TRUE(doubles::SetScenario("adb", key, s));
}

// The adb commands that changed the phone, without the tool's path (the questions
// before each install, the phone's version and its copy of the app, left out).
std::vector<std::string> PhoneCommands() {
    std::vector<std::string> changes;
    const std::string prefix = "\"" + doubles::ToolPath("adb") + "\" ";
    for (const std::string& line : doubles::LogLines("adb"))
        if (line.find(" devices -l") == std::string::npos &&
            line.find(" shell getprop ") == std::string::npos &&
            line.find(" shell dumpsys package ") == std::string::npos)
            changes.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    return changes;
}

// Five apps, each a package of its own; the last has a WebP icon for its row.
const char* const kApps[] = {"zh_label", "bare", "emoji", "kitchen", "icon_webp"};

std::vector<std::string> AppPaths() {
    std::vector<std::string> paths;
    for (const char* app : kApps)
        paths.push_back(Fixture(std::string("apk/") + app + ".apk"));
    return paths;
}

class ListTest : public TWindowTest {
  protected:
    void SetUp() override {
        TWindowTest::SetUp();
        // The packages are read as the release reads them.
        ASSERT_TRUE(UseOwnAapt());
        AdbAnswers("devices -l", kOnePhone);
        AdbAnswers("shell getprop ro.build.version.sdk", "30\r\n");
        AdbAnswers("install", "Success\r\n");
        AdbAnswers("uninstall", "Success\r\n");
    }
    void TearDown() override {
        TWindowTest::TearDown();
        RestoreAaptDouble();
    }

    app::TfrmMain& OpenFive() {
        auto& form = Start(ExeCommand());
        Drop(AppPaths());
        return form;
    }

    static std::vector<std::string> Column(app::TfrmMain& form, int column) {
        std::vector<std::string> cells;
        for (int row = 0; row < form.lvPackages->RowCount(); ++row)
            cells.push_back(form.lvPackages->Cell(row, column));
        return cells;
    }
};

} // namespace

// Five apps dropped together form five rows, each read whole; choosing a row shows
// its package; "安装全部" installs them in the list's order, one refused in the
// middle stops nothing, the summary names it, and its own remedy installs it.
TEST_F(ListTest, FiveAppsInOrderOneRefusedAndItsRemedy) {
    const std::vector<std::string> paths = AppPaths();
    AdbAnswers("install -r " + paths[1], "",
               "adb: failed to install " + paths[1] +
                   ": Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected]\r\n");
    auto& form = OpenFive();
    ASSERT_TRUE(form.PanelList->Visible());
    ASSERT_EQ(form.lvPackages->RowCount(), 5);
    const std::vector<std::string> names = Column(form, 0);
    EXPECT_EQ(names[0], "番茄助手");
    EXPECT_EQ(names[1], "bare.apk"); // no label: the file's name
    EXPECT_EQ(Column(form, 3), std::vector<std::string>(5, "待安装"));
    EXPECT_TRUE(form.lvPackages->RowHasIcon(4));
    EXPECT_FALSE(form.lvPackages->RowHasIcon(1)); // a package without an icon
    // The first row is shown; another row, once chosen, in the same places.
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.zhlabel");
    form.lvPackages->Select(3);
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.kitchen");
    EXPECT_EQ(form.ApkFile(), paths[3]);
    EXPECT_EQ(form.txtAppName->Text(), names[3]);
    form.lvPackages->Select(4); // the icon comes back with its row
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.iconwebp");
    EXPECT_TRUE(form.imgShowIcon->PixelAt(36, 36).has_value());

    form.ckbIsClose->SetChecked(true);
    Click(form.btnInstallAll);
    std::vector<std::string> expected;
    for (const std::string& path : paths)
        expected.push_back("install -r " + ("\"" + path + "\""));
    EXPECT_EQ(PhoneCommands(), expected);
    const std::vector<std::string> states = Column(form, 3);
    EXPECT_EQ(states[0], "已安装");
    EXPECT_EQ(states[1].rfind("失败：", 0), 0u) << states[1];
    EXPECT_EQ(states[4], "已安装");
    EXPECT_EQ(form.lblHintInfo->Text(), "已安装 4 个，1 个失败：" + names[1]);
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_FALSE(form.lblExit->Visible()); // no countdown: not everything succeeded

    // The refused one, chosen: its reason and remedy; the remedy installs it.
    form.lvPackages->Select(1);
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.bare");
    ASSERT_TRUE(form.lblRemedy->Visible());
    EXPECT_EQ(form.lblRemedy->Text(), "卸载旧版后安装");
    EXPECT_TRUE(form.lblDetails->Visible());
    form.lvPackages->Select(0); // an installed one has no links
    EXPECT_FALSE(form.lblRemedy->Visible());
    form.lvPackages->Select(1);
    doubles::ClearLogs();
    AdbAnswers("install -r " + paths[1], "Success\r\n");
    BoxAnswer = IDYES;
    Click(form.lblRemedy);
    EXPECT_EQ(PhoneCommands(), (std::vector<std::string>{"uninstall com.pomelux.fixture.bare",
                                                         "install -r \"" + paths[1] + "\""}));
    EXPECT_EQ(form.lvPackages->Cell(1, 3), "已安装");
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
}

// Every app onto every phone ("全部手机"), through the built-in host: each phone
// receives each package whole, and the state column says it for each phone.
TEST_F(ListTest, AllPhonesGetEveryApp) {
    ASSERT_TRUE(doubles::RemoveTool("adb"));
    const std::string folder = doubles::ToolFolder().substr(0, doubles::ToolFolder().size() - 1);
    doubles::TDouble first(folder, "--getprop ro.build.version.sdk=34 --model Pixel_7");
    doubles::TDouble second(folder, "--getprop ro.build.version.sdk=30 --model Mi_9");
    ASSERT_NE(first.Port(), 0);
    ASSERT_NE(second.Port(), 0);
    const std::uint16_t ports[] = {first.Port(), second.Port()};
    app::TfrmMain::SetHostBridgeSetup([ports](app::THostBridgeOptions& options) {
        options.serverPort = doubles::FreePort();
        options.emulatorPorts = {ports[0], ports[1]};
        options.useUsb = false;
    });
    const auto restore = base::ScopeExit([] {
        app::TfrmMain::SetHostBridgeSetup(nullptr);
        doubles::RestoreTool("adb");
    });
    auto& form = Start(ExeCommand());
    const std::vector<std::string> paths = {AppPaths()[0], AppPaths()[3]};
    Drop(paths);
    ASSERT_EQ(form.lvPackages->RowCount(), 2);
    form.ckbIsClose->SetChecked(false);
    const std::vector<std::string> lines =
        AnswerPicker(2, [&] { Click(form.btnInstallAll); }).items;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "全部手机");
    for (doubles::TDouble* phone : {&first, &second}) {
        const std::string log = phone->Log();
        for (const std::string& path : paths) {
            const std::string whole =
                "received stream bytes " + std::to_string(wintest::ReadText(path).size()) + " ";
            EXPECT_NE(log.find(whole), std::string::npos) << path << "\n" << log;
        }
    }
    EXPECT_EQ(form.lblHintInfo->Text(), "已在 2 台手机上安装 4 个，0 个失败");
    EXPECT_EQ(form.lvPackages->Cell(1, 3), "2/2 台已安装");
    // The chosen item's detail names each phone.
    form.lvPackages->Select(1);
    ASSERT_TRUE(form.lblDetails->Visible());
    Boxes.clear();
    Click(form.lblDetails);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].text.find("Pixel 7"), std::string::npos) << Boxes[0].text;
    EXPECT_NE(Boxes[0].text.find("Mi 9"), std::string::npos) << Boxes[0].text;
    EXPECT_EQ(Boxes[0].text.find("失败"), std::string::npos) << Boxes[0].text;
}

namespace {

// What the list's state column said while a press ran, each change once: read by
// a timer inside the press's own wait, as the user would see it.
std::vector<std::pair<std::string, std::string>>& Seen() {
    static std::vector<std::pair<std::string, std::string>> seen;
    return seen;
}
app::TfrmMain* gWatched = nullptr;
// A close is posted once this says so of what is seen.
std::function<bool(const std::string&, const std::string&)> gCloseWhen;

void CALLBACK Watch(HWND, UINT, UINT_PTR, DWORD) {
    if (!gWatched || gWatched->lvPackages->RowCount() < 2)
        return;
    std::pair<std::string, std::string> now{gWatched->lvPackages->Cell(0, 3),
                                            gWatched->lvPackages->Cell(1, 3)};
    if (Seen().empty() || Seen().back() != now)
        Seen().push_back(now);
    if (gCloseWhen && gCloseWhen(now.first, now.second)) {
        gCloseWhen = nullptr;
        PostMessageW(gWatched->Handle(), WM_CLOSE, 0, 0);
    }
}

} // namespace

// Three phones side by side through the built-in host: one stalls half-way through
// the first package, one refuses with a reason, one takes both. The one that takes
// them is done while the stalled one still waits on its first; each outcome is
// said for its phone, and the stalled phone's second package is reported missed.
// Then the same with a close while the stalled one waits: asked once, "是" ends it,
// and that phone's package is said not installed.
TEST_F(ListTest, ThreePhonesStallRefuseAndSucceedSideBySide) {
    const auto restore = base::ScopeExit([] {
        app::TfrmMain::SetHostBridgeSetup(nullptr);
        doubles::RestoreTool("adb");
        gWatched = nullptr;
        gCloseWhen = nullptr;
    });
    const std::string folder = doubles::ToolFolder().substr(0, doubles::ToolFolder().size() - 1);
    const std::vector<std::string> paths = {AppPaths()[0], AppPaths()[3]};
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "to the end");
        Restart();
        ASSERT_TRUE(doubles::RemoveTool("adb"));
        doubles::TDouble stalls(folder, "--model Stalls --max-payload 4096 --fault silent:4096");
        doubles::TDouble refuses(
            folder, "--model Refuses --answer \"Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\"");
        doubles::TDouble takes(folder, "--model Takes --verify-ms 300");
        ASSERT_NE(stalls.Port(), 0);
        ASSERT_NE(refuses.Port(), 0);
        ASSERT_NE(takes.Port(), 0);
        const std::vector<std::uint16_t> ports = {stalls.Port(), refuses.Port(), takes.Port()};
        app::TfrmMain::SetHostBridgeSetup([ports](app::THostBridgeOptions& options) {
            options.serverPort = doubles::FreePort();
            options.emulatorPorts = ports;
            options.useUsb = false;
            // The stalled phone is given up after this silence; the others go on.
            options.timeouts.stream = std::chrono::seconds(8);
        });
        auto& form = Start(ExeCommand());
        Drop(paths);
        ASSERT_EQ(form.lvPackages->RowCount(), 2);
        form.ckbIsClose->SetChecked(false);
        Seen().clear();
        gWatched = &form;
        // The close comes when the phone that takes the packages has both and the
        // stalled one still waits on its first.
        if (close)
            gCloseWhen = [](const std::string& first, const std::string& second) {
                return first.rfind("正在安装", 0) == 0 &&
                       second == "正在安装，1/3 台已安装，1 台失败";
            };
        BoxAnswer = IDYES;
        Boxes.clear();
        const HWND window = form.Handle();
        const UINT_PTR timer = SetTimer(nullptr, 0, 30, Watch);
        const std::vector<std::string> lines =
            AnswerPicker(3, [&] { Click(form.btnInstallAll); }).items;
        KillTimer(nullptr, timer);
        ASSERT_EQ(lines.size(), 4u);
        const auto asked = std::count_if(Boxes.begin(), Boxes.end(), [](const wintest::TBox& box) {
            return box.text == "正在安装，确定要退出吗？";
        });
        EXPECT_EQ(asked, close ? 1 : 0);
        if (!close) {
            EXPECT_EQ(form.lblHintInfo->Text(), "已在 3 台手机上安装 2 个，4 个失败：" +
                                                    form.lvPackages->Cell(0, 0) + "、" +
                                                    form.lvPackages->Cell(1, 0));
        }
        // The taking phone had both packages while the stalled one was still on its
        // first: the second item was done there, the first still under way.
        bool overtaken = false;
        for (const auto& [first, second] : Seen())
            overtaken = overtaken || (first.rfind("正在安装", 0) == 0 &&
                                      second == "正在安装，1/3 台已安装，1 台失败");
        EXPECT_TRUE(overtaken);
        const std::string log = takes.Log();
        for (const std::string& path : paths)
            EXPECT_NE(log.find("received stream bytes " +
                               std::to_string(wintest::ReadText(path).size()) + " "),
                      std::string::npos)
                << log;
        EXPECT_NE(stalls.Log().find("fault silent after"), std::string::npos);
        EXPECT_EQ(form.lvPackages->Cell(0, 3), "1/3 台已安装，2 台失败");
        form.lvPackages->Select(1); // the first is shown already: chosen again
        form.lvPackages->Select(0);
        Boxes.clear();
        Click(form.lblDetails);
        ASSERT_EQ(Boxes.size(), 1u);
        const std::string detail = Boxes[0].text;
        EXPECT_NE(detail.find("Takes"), std::string::npos) << detail;
        EXPECT_NE(detail.find("已安装"), std::string::npos) << detail;
        EXPECT_NE(detail.find("Refuses（"), std::string::npos) << detail;
        EXPECT_NE(detail.find("存储空间"), std::string::npos) << detail;
        if (!close) {
            // The stalled phone's second package: it had dropped out.
            form.lvPackages->Select(1);
            Boxes.clear();
            Click(form.lblDetails);
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_NE(Boxes[0].text.find("手机已断开连接"), std::string::npos) << Boxes[0].text;
        } else {
            // Asked once; the stalled phone's package was ended, said not installed.
            EXPECT_NE(detail.find("已取消，未安装"), std::string::npos) << detail;
            EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 5000));
        }
    }
}

// adb.exe with two phones: each phone's install runs in an adb.exe of its own, and
// the two run at the same time (the tool's log shows both begun before either ended).
TEST_F(ListTest, AdbExeServesTwoPhonesAtOnce) {
    AdbAnswers("devices -l", "List of devices attached\r\nAAAA\tdevice model:One\r\n"
                             "BBBB\tdevice model:Two\r\n\r\n");
    doubles::TScenario slow;
    slow.stdoutText = "Success\r\n";
    slow.sleepMs = 1500;
    slow.logEnd = true;
    ASSERT_TRUE(doubles::SetScenario("adb", "install", slow));
    auto& form = Start(ExeCommand());
    const std::vector<std::string> paths = {AppPaths()[0], AppPaths()[3]};
    Drop(paths);
    ASSERT_EQ(form.lvPackages->RowCount(), 2);
    form.ckbIsClose->SetChecked(false);
    doubles::ClearLogs();
    AnswerPicker(2, [&] { Click(form.btnInstallAll); });
    EXPECT_EQ(form.lblHintInfo->Text(), "已在 2 台手机上安装 4 个，0 个失败");
    // Each phone's installs in the list's order; the first of each begun before
    // either ended.
    std::vector<std::string> events;
    for (const std::string& line : doubles::LogLines("adb"))
        if (line.find(" install ") != std::string::npos)
            events.push_back(line.rfind("end ", 0) == 0 ? "end" : "begin");
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "begin");
    EXPECT_EQ(events[1], "begin");
    for (const char* serial : {"AAAA", "BBBB"}) {
        std::vector<std::string> installs;
        for (const std::string& line : PhoneCommands())
            if (line.rfind(std::string("-s ") + serial + " install", 0) == 0)
                installs.push_back(line);
        EXPECT_EQ(installs.size(), 2u) << serial;
    }
}

// A close during a run asks first: "No" keeps it going to its end; "Yes" ends
// the package on its way, and nothing after it is started.
TEST_F(ListTest, ACloseDuringTheRunAsksAndYesEndsIt) {
    const std::vector<std::string> paths = AppPaths();
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "no" : "yes");
        Restart();
        AdbAnswers("install -r " + paths[1], "Success\r\n", "", 2500);
        auto& form = OpenFive();
        form.ckbIsClose->SetChecked(false);
        const HWND window = form.Handle();
        BoxAnswer = answer;
        Boxes.clear();
        // The close comes once the second package is on its way.
        static std::string second;
        second = "install -r \"" + paths[1] + "\"";
        const UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
            for (const std::string& line : doubles::LogLines("adb"))
                if (line.find(second) != std::string::npos) {
                    KillTimer(nullptr, timer);
                    if (HWND w = FindWindowW(L"TfrmMain", nullptr))
                        PostMessageW(w, WM_CLOSE, 0, 0);
                    return;
                }
        });
        Click(form.btnInstallAll);
        KillTimer(nullptr, id);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].text, "正在安装，确定要退出吗？");
        const std::vector<std::string> sent = PhoneCommands();
        if (answer == IDNO) {
            EXPECT_EQ(sent.size(), 5u);
            EXPECT_EQ(form.lblHintInfo->Text(), "已安装 5 个，0 个失败");
            EXPECT_TRUE(IsWindow(window));
        } else {
            // The second was ended on its way, and says so; the third never started.
            EXPECT_EQ(sent.size(), 2u);
            EXPECT_EQ(form.lvPackages->Cell(1, 3), "已取消，未安装");
            EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 5000));
        }
    }
}

// Several packages on the command line open as the list; the first is shown.
TEST_F(ListTest, SeveralPackagesOnTheCommandLineFormTheList) {
    const std::vector<std::string> paths = AppPaths();
    auto& form = Start(ExeCommand() + " \"" + paths[2] + "\" \"" + paths[0] + "\"");
    ASSERT_TRUE(PumpUntil([&] { return form.lvPackages->RowCount() == 2 && form.ApkLoaded(); }));
    EXPECT_TRUE(PumpUntil([&] { return form.lvPackages->Cell(1, 3) == "待安装"; }));
    EXPECT_TRUE(form.PanelList->Visible());
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.emoji");
    EXPECT_EQ(form.lvPackages->Cell(1, 0), "番茄助手");
}
