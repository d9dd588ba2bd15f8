// The taskbar button during an installation through the built-in host and the
// device double: what the window tells the taskbar (a double of ITaskbarList3
// put in the shell's place), and the button's flash when the window is behind.
#include "DeviceDoubles.h"
#include "WinTest.h"

#include "base/ScopeExit.h"
#include "ui/TaskbarProgress.h"

#include <shobjidl.h>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

constexpr char kSigned[] = "signing/apk/rsa2048-all.apk";

std::string SignedBadging() {
    return "package: name='com.pomelux.signing' versionCode='1' versionName='1.0' "
           "compileSdkVersion='29'\r\nsdkVersion:'14'\r\ntargetSdkVersion:'30'\r\n"
           "application: label='' icon=''\r\n";
}

// Records what it is told, for one window, as words: "moving", "paused",
// "normal", "none", "error", and each value as "done/total".
class TTaskbarDouble final : public ITaskbarList3 {
  public:
    std::vector<std::string> calls;
    HWND window = nullptr;
    std::vector<HWND> otherWindows;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 ||
            iid == IID_ITaskbarList3) {
            *out = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
    ULONG STDMETHODCALLTYPE Release() override { return --FRefs; }
    ULONG Refs() const { return FRefs; }

    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND hwnd, ULONGLONG done,
                                               ULONGLONG total) override {
        Note(hwnd, std::to_string(done) + "/" + std::to_string(total));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG state) override {
        const char* word = "?";
        switch (state) {
        case TBPF_NOPROGRESS:
            word = "none";
            break;
        case TBPF_INDETERMINATE:
            word = "moving";
            break;
        case TBPF_NORMAL:
            word = "normal";
            break;
        case TBPF_ERROR:
            word = "error";
            break;
        case TBPF_PAUSED:
            word = "paused";
            break;
        }
        Note(hwnd, word);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

  private:
    void Note(HWND hwnd, std::string what) {
        if (hwnd != window)
            otherWindows.push_back(hwnd);
        calls.push_back(std::move(what));
    }
    ULONG FRefs = 1;
};

// The states in order, each once where it repeats, without the values.
std::vector<std::string> States(const std::vector<std::string>& calls) {
    std::vector<std::string> states;
    for (const std::string& call : calls)
        if (call.find('/') == std::string::npos && (states.empty() || states.back() != call))
            states.push_back(call);
    return states;
}

// The values as done, total pairs.
std::vector<std::pair<unsigned long long, unsigned long long>>
Values(const std::vector<std::string>& calls) {
    std::vector<std::pair<unsigned long long, unsigned long long>> values;
    for (const std::string& call : calls)
        if (const size_t slash = call.find('/'); slash != std::string::npos)
            values.emplace_back(std::stoull(call.substr(0, slash)),
                                std::stoull(call.substr(slash + 1)));
    return values;
}

class TaskbarTest : public TWindowTest {
  protected:
    void SetUp() override {
        TWindowTest::SetUp();
        ASSERT_TRUE(doubles::RemoveTool("adb")); // the built-in host installs
        Folder = doubles::TempFolder("taskbar");
        ui::TTaskbarProgress::SetFactory([this]() -> ITaskbarList3* {
            Taskbar.AddRef();
            return &Taskbar;
        });
        ui::TTaskbarProgress::SetFlasher([this](HWND hwnd) { Flashed.push_back(hwnd); });
    }
    void TearDown() override {
        TWindowTest::TearDown();
        ui::TTaskbarProgress::SetFactory(nullptr);
        ui::TTaskbarProgress::SetFlasher(nullptr);
        app::TfrmMain::SetHostBridgeSetup(nullptr);
        doubles::RestoreTool("adb");
        doubles::RemoveTree(Folder);
    }

    // The window with the signed package, installing onto the double at port;
    // a fresh key folder, so the phone asks its user about this PC.
    app::TfrmMain& StartFor(std::uint16_t port) {
        const std::string keys = Folder;
        app::TfrmMain::SetHostBridgeSetup([port, keys](app::THostBridgeOptions& options) {
            options.serverPort = doubles::FreePort();
            options.emulatorPorts = {port};
            options.useUsb = false;
            options.keyFolder = keys;
        });
        AaptPrints(SignedBadging());
        auto& form = Start(WithApk(Fixture(kSigned)));
        form.ckbIsClose->SetChecked(false);
        Taskbar.window = form.Handle();
        return form;
    }

    std::string Folder;
    TTaskbarDouble Taskbar;
    std::vector<HWND> Flashed;
};

} // namespace

// The phone asks its user about this PC, then takes the package: the bar moves
// while the phone is looked for, waits in yellow while its user is asked, fills
// as the package goes, and is gone at the success. Behind another window, the
// button flashes.
TEST_F(TaskbarTest, AnInstallationShowsOnTheButtonAndFlashesItWhenBehind) {
    doubles::TDouble phone(Folder, "--auth key --new-key accept --prompt-ms 300");
    ASSERT_NE(phone.Port(), 0);
    auto& form = StartFor(phone.Port());

    HWND other = CreateWindowExW(0, L"STATIC", L"另一个程序", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    const auto closeOther = base::ScopeExit([other] { DestroyWindow(other); });
    SetForegroundWindow(other);
    Pump(20);
    ASSERT_EQ(GetForegroundWindow(), other);

    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    EXPECT_EQ(States(Taskbar.calls),
              (std::vector<std::string>{"moving", "paused", "normal", "none"}));
    const auto values = Values(Taskbar.calls);
    ASSERT_GE(values.size(), 2u);
    // The share sent, in per cent as the status line says it.
    EXPECT_EQ(values.back(), std::make_pair(100ull, 100ull));
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_LE(values[i - 1].first, values[i].first);
    EXPECT_TRUE(Taskbar.otherWindows.empty());
    EXPECT_EQ(Flashed, std::vector<HWND>{form.Handle()});
}

// A refusal leaves the bar red; the window in front is not flashed; the next
// press starts the bar again.
TEST_F(TaskbarTest, AFailureTurnsTheBarRedAndTheNextPressStartsAgain) {
    doubles::TDouble phone(Folder, "--answer \"Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\"");
    ASSERT_NE(phone.Port(), 0);
    auto& form = StartFor(phone.Port());
    SetForegroundWindow(form.Handle());
    Pump(20);
    ASSERT_EQ(GetForegroundWindow(), form.Handle());

    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    EXPECT_EQ(States(Taskbar.calls), (std::vector<std::string>{"moving", "normal", "error"}));
    EXPECT_TRUE(Flashed.empty());

    Taskbar.calls.clear();
    Click(form.btnInstall);
    ASSERT_FALSE(Taskbar.calls.empty());
    EXPECT_EQ(Taskbar.calls.front(), "moving");
    EXPECT_EQ(States(Taskbar.calls).back(), "error");
}
