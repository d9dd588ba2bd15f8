// A user's journeys with the released program: started as Explorer starts it,
// installing with a phone (an adb double), without one, with a signature
// conflict, started by itself, and given a damaged or missing file. The test
// reads the window as a user sees it: texts, states and the pixels' colours.
#include "DeviceDoubles.h"
#include "TestFiles.h"
#include "app/MainForm.h"
#include "base/win/Win.h"
#include "thumbs/ThumbnailClsid.h"
#include "ui/ListChoice.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testfiles::WinPath;

const std::string kDist = WinPath(POMELUX_DIST);
const std::string kFixtures = WinPath(POMELUX_FIXTURES);

bool WaitFor(const std::function<bool()>& condition, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void WriteBytes(const std::string& path, const std::string& data) {
    HANDLE f =
        CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    DWORD written;
    WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(f);
}

// A copy of the release folder in a fresh place, as a user unzips it.
class TInstallFolder {
  public:
    explicit TInstallFolder(const std::string& name) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        Folder = win::Narrow(temp) + "pomelux-e2e-" + name + "\\";
        Copy(kDist + "\\", Folder);
    }
    void AddAdbDouble(const std::string& scenario) const {
        EXPECT_TRUE(CopyFileW(win::Wide(WinPath(POMELUX_DOUBLE_ADB)).c_str(),
                              win::Wide(Folder + "adb\\adb.exe").c_str(), FALSE));
        WriteBytes(Folder + "adb\\adb.scenario", scenario);
    }
    std::string Exe() const { return Folder + "PomeluxApkInstaller.exe"; }
    std::string Folder;

  private:
    static void Copy(const std::string& from, const std::string& to) {
        CreateDirectoryW(win::Wide(to).c_str(), nullptr);
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(win::Wide(from + "*").c_str(), &fd);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << from;
        do {
            const std::string name = win::Narrow(fd.cFileName);
            if (name == "." || name == "..")
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                Copy(from + name + "\\", to + name + "\\");
            else
                CopyFileW(win::Wide(from + name).c_str(), win::Wide(to + name).c_str(), FALSE);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
};

// The running program, seen from outside.
class TProgram {
  public:
    explicit TProgram(const std::string& commandLine) {
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        std::wstring cmd = win::Wide(commandLine);
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &Info)) {
            ADD_FAILURE() << "cannot start " << commandLine;
            return;
        }
        WaitFor([&] {
            return (Window = FindWindowOf(L"TfrmMain")) != nullptr && IsWindowVisible(Window);
        });
        // The window shows at once and reads a package named on its command
        // line afterwards: what a user then sees is the window after the read.
        if (Window)
            WaitFor([&] { return Text("lblHintInfo") != "正在读取APK信息…"; });
    }
    ~TProgram() {
        if (Info.hProcess) {
            if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) {
                PostMessageW(Window, WM_CLOSE, 0, 0);
                if (WaitForSingleObject(Info.hProcess, 5000) == WAIT_TIMEOUT)
                    TerminateProcess(Info.hProcess, 1);
            }
            CloseHandle(Info.hProcess);
            CloseHandle(Info.hThread);
        }
    }
    HWND FindWindowOf(const wchar_t* className) const {
        struct Search {
            DWORD pid;
            const wchar_t* cls;
            HWND found;
        } search{Info.dwProcessId, className, nullptr};
        EnumWindows(
            [](HWND h, LPARAM lp) -> BOOL {
                auto* s = reinterpret_cast<Search*>(lp);
                DWORD pid = 0;
                GetWindowThreadProcessId(h, &pid);
                wchar_t cls[64];
                GetClassNameW(h, cls, 64);
                if (pid == s->pid && wcscmp(cls, s->cls) == 0) {
                    s->found = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    HWND Control(const std::string& name) const {
        const auto layout = app::MainFormLayout();
        for (size_t i = 0; i < layout.size(); ++i) {
            if (name == layout[i].name) {
                struct Search {
                    int id;
                    HWND found;
                } search{ui::kFirstControlId + static_cast<int>(i), nullptr};
                EnumChildWindows(
                    Window,
                    [](HWND h, LPARAM lp) -> BOOL {
                        auto* s = reinterpret_cast<Search*>(lp);
                        if (GetDlgCtrlID(h) == s->id) {
                            s->found = h;
                            return FALSE;
                        }
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&search));
                return search.found;
            }
        }
        return nullptr;
    }
    static std::string Text(HWND h) {
        const LRESULT n = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
        std::wstring text(static_cast<size_t>(n) + 1, L'\0');
        text.resize(static_cast<size_t>(
            SendMessageW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
        return win::Narrow(text);
    }
    std::string Text(const std::string& control) const { return Text(Control(control)); }
    bool Visible(const std::string& control) const {
        return IsWindowVisible(Control(control)) != FALSE;
    }
    bool Enabled(const std::string& control) const {
        return IsWindowEnabled(Control(control)) != FALSE;
    }
    HWND Focus() const {
        GUITHREADINFO gti{};
        gti.cbSize = sizeof(gti);
        GetGUIThreadInfo(Info.dwThreadId, &gti);
        return gti.hwndFocus;
    }
    void Press(const std::string& button) const { PostMessageW(Control(button), BM_CLICK, 0, 0); }
    bool Ended(int ms) const {
        return WaitForSingleObject(Info.hProcess, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
    }

    // Counts the pixels of a control, as on screen, that are near the colour.
    int PixelsOfColour(const std::string& control, COLORREF colour) const {
        HWND h = Control(control);
        SetForegroundWindow(Window);
        RedrawWindow(Window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RECT r;
        GetWindowRect(h, &r);
        HDC screen = GetDC(nullptr);
        int count = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const COLORREF c = GetPixel(screen, x, y);
                if (abs(GetRValue(c) - GetRValue(colour)) < 40 &&
                    abs(GetGValue(c) - GetGValue(colour)) < 40 &&
                    abs(GetBValue(c) - GetBValue(colour)) < 40)
                    ++count;
            }
        ReleaseDC(nullptr, screen);
        return count;
    }

    PROCESS_INFORMATION Info{};
    HWND Window = nullptr;
};

std::string RegisteredCommand() {
    wchar_t data[2048];
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\velmora.apk\\shell\\open\\command",
                     nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return {};
    return win::Narrow(data);
}

std::string ReadUserString(const std::string& key, const wchar_t* name = nullptr) {
    wchar_t data[2048];
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, win::Wide(key).c_str(), name, RRF_RT_REG_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS)
        return {};
    return win::Narrow(data);
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// The package's bytes as the device double logs them when it has them all.
std::string ReceivedLine(const std::string& file) {
    const std::string bytes = doubles::ReadFileBytes(file);
    return "bytes " + std::to_string(bytes.size()) + " fnv1a64 " + doubles::Fnv1aHex(bytes);
}

// ANDROID_ADB_SERVER_PORT for the programs started while it lives (they inherit it).
class TServerPortVariable {
  public:
    explicit TServerPortVariable(std::uint16_t port) {
        SetEnvironmentVariableW(L"ANDROID_ADB_SERVER_PORT", std::to_wstring(port).c_str());
    }
    ~TServerPortVariable() { SetEnvironmentVariableW(L"ANDROID_ADB_SERVER_PORT", nullptr); }
};

// The release as zipped has no adb.exe: the program installs by itself.
void ExpectNoAdbExe(const TInstallFolder& folder) {
    EXPECT_EQ(GetFileAttributesW(win::Wide(folder.Folder + "adb\\adb.exe").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

// Presses "安装" and follows the installation to the green success and the countdown
// that ends the program.
void InstallToTheEnd(TProgram& program) {
    ASSERT_TRUE(program.Enabled("btnInstall"));
    program.Press("btnInstall");
    ASSERT_TRUE(WaitFor([&] { return program.Text("lblHintInfo") == "程序安装成功！"; }, 60000))
        << program.Text("lblHintInfo");
    ASSERT_TRUE(WaitFor([&] { return program.Visible("lblExit"); }));
    EXPECT_NE(program.Text("lblExit").find("秒后自动退出"), std::string::npos);
    EXPECT_GT(program.PixelsOfColour("lblExit", RGB(0, 128, 0)), 10);
    EXPECT_TRUE(program.Ended(15000));
}

constexpr char kDevices[] =
    "[devices]\nstdout=List of devices attached\\r\\nemulator-5554\\tdevice\\r\\n\\r\\n\n";

} // namespace

// Journeys 4 then 1: a start by itself registers the association; a double-click
// in Explorer then runs the registered command with the package.
TEST(Journeys, StartedByItselfThenAsExplorerStartsIt) {
    TInstallFolder folder("explorer");
    {
        TProgram program("\"" + folder.Exe() + "\"");
        ASSERT_NE(program.Window, nullptr);
        EXPECT_TRUE(program.Visible("PanelDefault"));
        EXPECT_FALSE(program.Visible("PanelInstall"));
        EXPECT_FALSE(program.Enabled("btnInstall"));
        EXPECT_EQ(program.Focus(), program.Control("btnOpenApk"));
        EXPECT_EQ(program.Text("lblHintInfo"), app::StartHint());
        EXPECT_EQ(program.Text(program.Window), app::MainCaption());
    }
    const std::string command = RegisteredCommand();
    ASSERT_EQ(command, "\"" + folder.Exe() + "\" \"%1\"");
    // Explorer's thumbnails of packages come from the handler beside the program.
    const std::string clsid(thumbs::kThumbnailClsid);
    EXPECT_EQ(ReadUserString("Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32"),
              folder.Folder + std::string(thumbs::kThumbnailDllName));
    for (const char* ext : {".apk", ".xapk", ".apks", ".apkm"})
        EXPECT_EQ(ReadUserString(std::string("Software\\Classes\\") + ext +
                                 "\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}"),
                  clsid)
            << ext;

    const std::string apk = kFixtures + "\\apk\\zh_label.apk";
    TProgram program(Replace(command, "%1", apk));
    ASSERT_NE(program.Window, nullptr);
    EXPECT_TRUE(program.Visible("PanelInstall"));
    EXPECT_FALSE(program.Visible("PanelDefault"));
    EXPECT_EQ(program.Text("lblAppName"), "番茄助手");
    EXPECT_EQ(program.Text("lblAppVersion"), "1.0 beta");
    EXPECT_EQ(program.Text("lblSysRequest"), "Android 2.2");
    EXPECT_EQ(program.Text("lblFileSize"), "12.5 K");
    EXPECT_EQ(program.Text("lblPackageName"), "com.pomelux.fixture.zhlabel");
    EXPECT_EQ(program.Text("lblHintInfo"), "点击“安装”按钮进行安装...");
    const std::string permissions = program.Text("txtPermissionInfo");
    EXPECT_NE(permissions.find("-------------------------------------"), std::string::npos)
        << permissions;
    EXPECT_TRUE(program.Enabled("btnInstall"));
    EXPECT_EQ(program.Focus(), program.Control("btnInstall"));
    // The package's tomato-red icon is on screen in the icon box.
    EXPECT_GT(program.PixelsOfColour("imgShowIcon", RGB(255, 99, 71)), 300);
}

// Journey 2: a phone answers, the installation succeeds, the countdown ends the program.
TEST(Journeys, InstallSucceedsAndTheProgramEndsItself) {
    TInstallFolder folder("success");
    folder.AddAdbDouble(
        std::string(kDevices) +
        "[install]\nsleep=300\nstdout=Performing Streamed Install\\r\\nSuccess\\r\\n\n");
    TProgram program("\"" + folder.Exe() + "\" \"" + kFixtures + "\\apk\\zh_label.apk\"");
    ASSERT_NE(program.Window, nullptr);
    ASSERT_TRUE(program.Enabled("btnInstall"));
    program.Press("btnInstall");
    ASSERT_TRUE(WaitFor([&] { return program.Text("lblHintInfo") == "程序安装成功！"; }));
    ASSERT_TRUE(WaitFor([&] { return program.Visible("lblExit"); }));
    EXPECT_NE(program.Text("lblExit").find("秒后自动退出"), std::string::npos);
    EXPECT_GT(program.PixelsOfColour("lblExit", RGB(0, 128, 0)), 10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(program.Ended(15000));
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 3.0);
}

// Journey 3: no phone, then a signature conflict.
TEST(Journeys, NoPhoneAndSignatureConflictAreShownInRed) {
    {
        TInstallFolder folder("nophone");
        folder.AddAdbDouble("[devices]\nstdout=List of devices attached\\r\\n\\r\\n\n");
        TProgram program("\"" + folder.Exe() + "\" \"" + kFixtures + "\\apk\\zh_label.apk\"");
        ASSERT_NE(program.Window, nullptr);
        program.Press("btnInstall");
        ASSERT_TRUE(WaitFor([&] { return program.Text("lblHintInfo").find("未连接手机") == 0; }));
        EXPECT_TRUE(program.Visible("lblDownHint"));
        EXPECT_GT(program.PixelsOfColour("lblHintInfo", RGB(255, 0, 0)), 10);
    }
    {
        TInstallFolder folder("conflict");
        folder.AddAdbDouble(std::string(kDevices) +
                            "[install]\nstderr=Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: "
                            "signatures do not match]\\r\\n\nexit=1\n");
        TProgram program("\"" + folder.Exe() + "\" \"" + kFixtures + "\\apk\\zh_label.apk\"");
        ASSERT_NE(program.Window, nullptr);
        program.Press("btnInstall");
        ASSERT_TRUE(WaitFor([&] {
            return program.Text("lblHintInfo") ==
                   "程序安装失败，安装包签名错误，请先卸载手机上原版程序再安装！";
        }));
        EXPECT_GT(program.PixelsOfColour("lblHintInfo", RGB(255, 0, 0)), 10);
        EXPECT_TRUE(program.Enabled("btnInstall"));
    }
}

// Journey 5: a damaged package and a missing file.
TEST(Journeys, DamagedAndMissingFilesLeaveAUsableWindow) {
    TInstallFolder folder("damaged");
    const std::string damaged = folder.Folder + "damaged.apk";
    WriteBytes(damaged, "this is not a zip archive");
    {
        TProgram program("\"" + folder.Exe() + "\" \"" + damaged + "\"");
        ASSERT_NE(program.Window, nullptr);
        EXPECT_EQ(program.Text("lblHintInfo"), "当前APK文件已损坏或者不完整，无法读取应用信息...");
        EXPECT_GT(program.PixelsOfColour("lblHintInfo", RGB(255, 0, 0)), 10);
        EXPECT_FALSE(program.Enabled("btnInstall"));
        EXPECT_EQ(program.Text("lblAppName"), "未知");
        EXPECT_EQ(program.Text("lblFileSize"), "0.0 K");
        // Still usable: the install button with no phone answer is greyed, the close button works.
        program.Press("btnClose");
        EXPECT_TRUE(program.Ended(10000));
    }
    {
        const std::string missing = folder.Folder + "missing.apk";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        TProgram program("\"" + folder.Exe() + "\" \"" + missing + "\"");
        // The error box comes before the window.
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = program.FindWindowOf(L"#32770")) != nullptr; }));
        std::string text;
        EnumChildWindows(
            box,
            [](HWND h, LPARAM lp) -> BOOL {
                wchar_t cls[32];
                GetClassNameW(h, cls, 32);
                if (wcscmp(cls, L"Static") == 0 && GetWindowTextLengthW(h) > 10)
                    *reinterpret_cast<std::string*>(lp) = TProgram::Text(h);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        EXPECT_EQ(text.rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << text;
        EXPECT_EQ(TProgram::Text(box), "PomeluxAPK安装助手");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(WaitFor([&] {
            return (program.Window = program.FindWindowOf(L"TfrmMain")) != nullptr &&
                   IsWindowVisible(program.Window);
        }));
        EXPECT_TRUE(program.Visible("PanelInstall"));
        EXPECT_EQ(program.Text("lblAppName"), "未知");
        EXPECT_FALSE(program.Enabled("btnInstall"));
        EXPECT_TRUE(program.Enabled("btnOpenApk"));
    }
}

// At 144 dpi the whole window scales by one and a half, fonts included, and
// keeps that size.
TEST(Journeys, AtAnotherPixelDensityTheWindowScales) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HKEY desktop;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_SET_VALUE, &desktop),
        ERROR_SUCCESS);
    const DWORD dpi = 144;
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof(dpi));
    struct TRestore {
        HKEY key;
        ~TRestore() {
            RegDeleteValueW(key, L"LogPixels");
            RegCloseKey(key);
        }
    } restore{desktop};

    TInstallFolder folder("dpi");
    TProgram program("\"" + folder.Exe() + "\"");
    ASSERT_NE(program.Window, nullptr);
    RECT r;
    GetWindowRect(program.Window, &r);
    EXPECT_EQ(r.right - r.left, MulDiv(583, 144, 96));
    EXPECT_EQ(r.bottom - r.top, MulDiv(369, 144, 96));
    RECT button;
    GetWindowRect(program.Control("btnInstall"), &button);
    EXPECT_EQ(button.right - button.left, MulDiv(72, 144, 96));
    EXPECT_EQ(button.bottom - button.top, MulDiv(36, 144, 96));
    // The frame snaps back to the scaled size.
    SetWindowPos(program.Window, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    GetWindowRect(program.Window, &r);
    EXPECT_EQ(r.right - r.left, MulDiv(583, 144, 96));
    EXPECT_EQ(r.bottom - r.top, MulDiv(369, 144, 96));
}

// With nothing but the release: an emulator (the device double on a port of adb's
// emulator range) is found by the program's own host, with no adb server running,
// and gets every byte of the package.
TEST(Journeys, NothingToDownloadInstallsOntoAnEmulator) {
    TInstallFolder folder("emulator");
    ExpectNoAdbExe(folder);
    const std::string logs = doubles::TempFolder("e2e-emulator");
    std::unique_ptr<doubles::TDouble> device;
    for (std::uint16_t port = 5585; port >= 5555 && !(device && device->Port()); port -= 2)
        device = std::make_unique<doubles::TDouble>(logs, "", port);
    ASSERT_TRUE(device && device->Port());
    const TServerPortVariable noServer(doubles::FreePort());

    const std::string apk = kFixtures + "\\apk\\zh_label.apk";
    TProgram program("\"" + folder.Exe() + "\" \"" + apk + "\"");
    ASSERT_NE(program.Window, nullptr);
    InstallToTheEnd(program);
    const std::string log = device->Log();
    EXPECT_NE(log.find("open abb_exec:package"), std::string::npos) << log;
    EXPECT_NE(log.find(ReceivedLine(apk)), std::string::npos) << log;
    device.reset();
    doubles::RemoveTree(logs);
}

// With nothing but the release, through an adb server that already runs (Debian's
// real one, on the port ANDROID_ADB_SERVER_PORT names) with the device attached to it.
TEST(Journeys, NothingToDownloadInstallsThroughARunningAdbServer) {
    if (!doubles::TAdbServer::Installed())
        GTEST_SKIP() << "Debian's adb is not installed";
    TInstallFolder folder("adbserver");
    ExpectNoAdbExe(folder);
    const std::string logs = doubles::TempFolder("e2e-adbserver");
    auto device = std::make_unique<doubles::TDouble>(logs, "");
    ASSERT_NE(device->Port(), 0);
    auto server = std::make_unique<doubles::TAdbServer>();
    ASSERT_TRUE(server->Connect(device->Port()));
    // The server's own handshake with the device, before the user presses.
    ASSERT_NE(device->WaitForLog("host ").find("host "), std::string::npos);
    const TServerPortVariable serverPort(server->Port());

    const std::string apk = kFixtures + "\\apk\\zh_label.apk";
    TProgram program("\"" + folder.Exe() + "\" \"" + apk + "\"");
    ASSERT_NE(program.Window, nullptr);
    InstallToTheEnd(program);
    EXPECT_NE(device->Log().find(ReceivedLine(apk)), std::string::npos) << device->Log();
    server.reset();
    device.reset();
    doubles::RemoveTree(logs);
}

// ---- Phones on USB: the stand-in winusb.dll and setupapi.dll ---------------------

namespace {

const std::string kUsbDoubles = WinPath(POMELUX_USB_DOUBLES);

// Phones on USB for the program in `folder`: the stand-in DLLs beside it, Wine told
// to prefer them for this program (its per-program DLL overrides in the registry,
// which a started program reads; the environment's WINEDLLOVERRIDES does not reach
// it from here), and each phone a scenario file listed in POMELUX_USB_PHONES
// (tests/doubles/winusb_double.cpp).
class TUsbPhones {
  public:
    explicit TUsbPhones(const TInstallFolder& folder) {
        for (const char* dll : {"winusb.dll", "setupapi.dll"})
            EXPECT_TRUE(CopyFileW(win::Wide(kUsbDoubles + "\\" + dll).c_str(),
                                  win::Wide(folder.Folder + dll).c_str(), FALSE));
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kAppDefaults + L"\\DllOverrides").c_str(), 0,
                                  nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring order = L"native,builtin";
        for (const wchar_t* dll : {L"winusb", L"setupapi"})
            RegSetValueExW(key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                           static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        Logs = doubles::TempFolder("e2e-usb") + "\\";
    }
    ~TUsbPhones() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kAppDefaults.c_str());
        SetEnvironmentVariableW(L"POMELUX_USB_PHONES", nullptr);
        doubles::RemoveTree(Logs.substr(0, Logs.size() - 1));
    }
    // Plugs in a phone described by scenario lines ("--speed full", ...).
    void Add(const std::string& name, const std::vector<std::string>& lines) {
        std::string scenario = "--log " + Logs + name + ".log\n";
        for (const std::string& line : lines)
            scenario += line + "\n";
        WriteBytes(Logs + name + ".txt", scenario);
        FList += (FList.empty() ? "" : ";") + Logs + name + ".txt";
        SetEnvironmentVariableW(L"POMELUX_USB_PHONES", win::Wide(FList).c_str());
    }
    std::string Log(const std::string& name) const {
        return doubles::ReadFileBytes(Logs + name + ".log");
    }
    std::string Logs;

  private:
    inline static const std::wstring kAppDefaults =
        L"Software\\Wine\\AppDefaults\\PomeluxApkInstaller.exe";
    std::string FList;
};

std::uint32_t Le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
           static_cast<std::uint8_t>(s[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}

void Put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i));
}

// A copy of a signed fixture package made large, its signature still valid: a pair
// of `extra` bytes added inside the APK Signing Block, where apksigner puts its own
// padding and which no signature covers, so the package reads and verifies as
// before and weighs what a real app does.
std::string LargePackage(const std::string& from, const std::string& to, std::size_t extra) {
    const std::string zip = doubles::ReadFileBytes(from);
    const std::size_t end = zip.size() - 22; // the fixtures carry no archive comment
    EXPECT_EQ(Le32(zip, end), 0x06054b50u);
    const std::uint32_t cdOffset = Le32(zip, end + 16);
    const std::string magic = "APK Sig Block 42";
    EXPECT_EQ(zip.compare(cdOffset - 16, 16, magic), 0) << from << " is not signed";
    const std::uint64_t blockSize =
        Le32(zip, cdOffset - 24) | static_cast<std::uint64_t>(Le32(zip, cdOffset - 20)) << 32;
    const std::size_t blockStart = cdOffset - 8 - blockSize;
    std::string pair;
    Put(pair, static_cast<std::uint32_t>(4 + extra), 4);
    Put(pair, 0, 4);
    Put(pair, 0x42726577u, 4); // the ID apksigner's own padding uses
    pair += doubles::PackageBytes(extra);
    const std::uint64_t grown = blockSize + pair.size();
    std::string size;
    Put(size, static_cast<std::uint32_t>(grown), 4);
    Put(size, static_cast<std::uint32_t>(grown >> 32), 4);
    std::string out = zip.substr(0, blockStart) + size + pair +
                      zip.substr(blockStart + 8, cdOffset - 24 - (blockStart + 8)) + size + magic +
                      zip.substr(cdOffset, end + 16 - cdOffset);
    Put(out, cdOffset + static_cast<std::uint32_t>(pair.size()), 4);
    out += zip.substr(end + 20);
    WriteBytes(to, out);
    return to;
}

// Presses "安装" and follows it to the green success, noting what the status line
// showed on the way: a percentage between 1 and 99, the phone's trust prompt.
struct TSeen {
    bool percent = false;
    bool prompt = false;
};
TSeen InstallAndWatch(TProgram& program) {
    TSeen seen;
    program.Press("btnInstall");
    WaitFor(
        [&] {
            const std::string text = program.Text("lblHintInfo");
            const std::size_t pc = text.rfind('%');
            if (pc != std::string::npos && pc > 0) {
                std::size_t digits = text.find_last_not_of("0123456789", pc - 1) + 1;
                const int value = std::atoi(text.c_str() + digits);
                seen.percent = seen.percent || (value > 0 && value < 100);
            }
            seen.prompt = seen.prompt || text.find("请在手机上允许USB调试") == 0;
            return text == "程序安装成功！";
        },
        60000);
    EXPECT_EQ(program.Text("lblHintInfo"), "程序安装成功！");
    return seen;
}

std::string UserKeyFile() {
    wchar_t profile[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    return win::Narrow(std::wstring(profile, n)) + "\\.android\\adbkey.pub";
}

} // namespace

// A phone on USB, no adb server: at high speed one that does not know this PC yet (the
// trust prompt shows until its user allows), at full speed one that already trusts
// the key the first made; the % climbs and every byte arrives.
TEST(Journeys, PhonesOnUsbInstallWithTheTrustPromptAndProgress) {
    TInstallFolder folder("usb");
    ExpectNoAdbExe(folder);
    const TServerPortVariable noServer(doubles::FreePort());
    const std::string apk = LargePackage(kFixtures + "\\apk\\zh_label.apk",
                                         folder.Folder + "large.apk", 48 * 1000 * 1000);
    {
        TUsbPhones phones(folder);
        phones.Add("pixel", {"--speed high", "--auth key", "--keys " + phones.Logs + "none.pub",
                             "--new-key accept", "--prompt-ms 1500", "--usb-rate 40000000"});
        TProgram program("\"" + folder.Exe() + "\" \"" + apk + "\"");
        ASSERT_NE(program.Window, nullptr);
        const TSeen seen = InstallAndWatch(program);
        EXPECT_TRUE(seen.prompt);
        EXPECT_TRUE(seen.percent);
        const std::string log = phones.Log("pixel");
        EXPECT_NE(log.find("usb opened speed 512"), std::string::npos) << log;
        EXPECT_NE(log.find("auth public key valid"), std::string::npos) << log;
        EXPECT_NE(log.find(ReceivedLine(apk)), std::string::npos) << log;
    }
    {
        TUsbPhones phones(folder);
        phones.Add("old",
                   {"--speed full", "--auth key", "--keys " + UserKeyFile(), "--usb-rate 8000000"});
        const std::string small = LargePackage(kFixtures + "\\apk\\zh_label.apk",
                                               folder.Folder + "small.apk", 8 * 1000 * 1000);
        TProgram program("\"" + folder.Exe() + "\" \"" + small + "\"");
        ASSERT_NE(program.Window, nullptr);
        const TSeen seen = InstallAndWatch(program);
        EXPECT_FALSE(seen.prompt);
        EXPECT_TRUE(seen.percent);
        const std::string log = phones.Log("old");
        EXPECT_NE(log.find("usb opened speed 64"), std::string::npos) << log;
        EXPECT_NE(log.find("auth signature ok"), std::string::npos) << log;
        EXPECT_NE(log.find(ReceivedLine(small)), std::string::npos) << log;
    }
}

// Two phones on USB and an emulator: the picker lists all three, and the one chosen
// gets the package.
TEST(Journeys, TwoPhonesOnUsbAndAnEmulatorOpenThePicker) {
    TInstallFolder folder("usbpicker");
    const TServerPortVariable noServer(doubles::FreePort());
    const std::string logs = doubles::TempFolder("e2e-usbpicker");
    std::unique_ptr<doubles::TDouble> emulator;
    for (std::uint16_t port = 5585; port >= 5555 && !(emulator && emulator->Port()); port -= 2)
        emulator = std::make_unique<doubles::TDouble>(logs, "", port);
    ASSERT_TRUE(emulator && emulator->Port());
    TUsbPhones phones(folder);
    phones.Add("first", {"--serial FIRST0001", "--model Pixel 7"});
    phones.Add("second", {"--serial SECOND0002", "--model Mi 11", "--speed super"});

    const std::string apk = kFixtures + "\\apk\\zh_label.apk";
    TProgram program("\"" + folder.Exe() + "\" \"" + apk + "\"");
    ASSERT_NE(program.Window, nullptr);
    program.Press("btnInstall");
    HWND picker = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (picker = FindWindowW(L"#32770", L"选择手机")) != nullptr; }));
    HWND list = nullptr;
    int count = 0;
    WaitFor([&] {
        list = GetDlgItem(picker, ui::kListChoiceListId);
        count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        return count > 0;
    });
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
        wchar_t item[256] = {};
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
        items.push_back(win::Narrow(item));
    }
    ASSERT_EQ(items.size(), 3u);
    int mi = -1;
    for (int i = 0; i < count; ++i)
        if (items[static_cast<std::size_t>(i)].find("Mi 11") != std::string::npos)
            mi = i;
    ASSERT_GE(mi, 0) << items[0] << " | " << items[1] << " | " << items[2];
    SendMessageW(list, LB_SETCURSEL, mi, 0);
    PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(picker, IDOK)));
    ASSERT_TRUE(WaitFor([&] { return program.Text("lblHintInfo") == "程序安装成功！"; }, 30000))
        << program.Text("lblHintInfo");
    EXPECT_NE(phones.Log("second").find(ReceivedLine(apk)), std::string::npos)
        << phones.Log("second");
    EXPECT_EQ(phones.Log("first").find("received stream"), std::string::npos);
    EXPECT_EQ(emulator->Log().find("received stream"), std::string::npos);
    emulator.reset();
    doubles::RemoveTree(logs);
}

// A phone pulled out mid-install, and one whose pipe stalls: the install ends in red
// with its reason within the time limit, the window stays usable, and the next press
// (the phone back) installs.
TEST(Journeys, UnpluggedOrStalledPhoneFailsInRedAndTheNextPressWorks) {
    const TServerPortVariable noServer(doubles::FreePort());
    for (const std::string fault : {"unplug:3000000", "stall:3000000"}) {
        SCOPED_TRACE(fault);
        TInstallFolder folder("usbfault");
        const std::string apk = LargePackage(kFixtures + "\\apk\\zh_label.apk",
                                             folder.Folder + "large.apk", 8 * 1000 * 1000);
        TUsbPhones phones(folder);
        phones.Add("phone", {"--usb-fault " + fault, "--usb-rate 20000000"});
        TProgram program("\"" + folder.Exe() + "\" \"" + apk + "\"");
        ASSERT_NE(program.Window, nullptr);
        program.Press("btnInstall");
        // The connection's silence limit is 30 s: the failure comes well within it.
        ASSERT_TRUE(
            WaitFor([&] { return program.Text("lblHintInfo").find("程序安装失败") == 0; }, 30000))
            << program.Text("lblHintInfo");
        EXPECT_EQ(program.Text("lblHintInfo"), "程序安装失败！手机已断开连接");
        EXPECT_GT(program.PixelsOfColour("lblHintInfo", RGB(255, 0, 0)), 10);
        EXPECT_NE(phones.Log("phone").find("usb fault"), std::string::npos) << phones.Log("phone");
        ASSERT_TRUE(WaitFor([&] { return program.Enabled("btnInstall"); }));
        const TSeen seen = InstallAndWatch(program);
        EXPECT_TRUE(seen.percent);
        EXPECT_NE(phones.Log("phone").find(ReceivedLine(apk)), std::string::npos)
            << phones.Log("phone");
    }
}
