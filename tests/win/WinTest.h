#pragma once
// Shared set-up for the Windows tests that drive the real window in-process:
// message boxes and the open dialog answered by the test, messages pumped
// while waiting, fixture paths as Wine sees them.
#include "Doubles.h"
#include "TestFiles.h"
#include "app/MainForm.h"
#include "base/win/Win.h"
#include "ui/Application.h"
#include "ui/ListChoice.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wintest {

// A Linux path of the fixtures, as Wine's Z: drive shows it.
using testfiles::WinPath;

inline std::string Fixture(const std::string& relative) {
    return WinPath(std::string(POMELUX_FIXTURES) + "/" + relative);
}

inline std::string ReadText(const std::string& path) {
    return doubles::detail::ReadFileBytes(path);
}

inline bool WriteText(const std::string& path, const std::string& data) {
    return doubles::detail::WriteFileBytes(path, data);
}

// The badging text with the CR LF line ends that aapt.exe writes on Windows.
inline std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

inline std::string ConfigPath() {
    return win::ExeFolder() + "PermissionInfo.cfg";
}

struct TBox {
    std::string text, caption;
    UINT flags;
};

inline std::string WindowText(HWND hwnd) {
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, static_cast<int>(std::size(buffer)));
    return win::Narrow(buffer);
}

// What the phone picker showed and what the test did with it.
struct TPickerSeen {
    bool shown = false;
    std::string title;
    std::vector<std::string> items;
    int selected = -1;
    std::string okText, cancelText;
};

// Runs work(); when the phone picker opens meanwhile, it is read and then
// answered: pick the line `choose`, or cancel when choose is negative.
inline TPickerSeen AnswerPicker(int choose, const std::function<void()>& work) {
    static TPickerSeen* seen = nullptr;
    static int choice = 0;
    TPickerSeen result;
    seen = &result;
    choice = choose;
    const UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND dialog = FindWindowW(L"#32770", L"选择手机");
        if (!dialog || !seen || seen->shown)
            return;
        seen->shown = true;
        seen->title = WindowText(dialog);
        HWND list = GetDlgItem(dialog, ui::kListChoiceListId);
        const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t item[256] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
            seen->items.push_back(win::Narrow(item));
        }
        seen->selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        seen->okText = WindowText(GetDlgItem(dialog, IDOK));
        seen->cancelText = WindowText(GetDlgItem(dialog, IDCANCEL));
        const int button = choice < 0 ? IDCANCEL : IDOK;
        if (choice >= 0)
            SendMessageW(list, LB_SETCURSEL, choice, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
    });
    work();
    KillTimer(nullptr, id);
    seen = nullptr;
    return result;
}

class TWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& app = ui::Application();
        app::PrepareApplication();
        app.SetMessageBoxHook(
            [this](HWND, const std::string& text, const std::string& caption, UINT flags) {
                Boxes.push_back({text, caption, flags});
                return BoxAnswer;
            });
        ui::TOpenDialog::SetHook([this]() { return DialogAnswer; });
        ui::TOpenDialog::SetFilesHook([this]() -> std::optional<std::vector<std::string>> {
            if (DialogFiles)
                return DialogFiles;
            if (DialogAnswer)
                return std::vector<std::string>{*DialogAnswer};
            return std::nullopt;
        });
        for (const char* tool : doubles::kTools) {
            doubles::RestoreTool(tool);
            DeleteFileW(win::Wide(doubles::detail::ScenarioPath(tool)).c_str());
            DeleteFileW(win::Wide(doubles::detail::LogPath(tool)).c_str());
        }
        SetFileAttributesW(win::Wide(ConfigPath()).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(win::Wide(ConfigPath()).c_str());
    }

    // Ends the window and starts again from a clean state: one case of a table.
    void Restart() {
        TearDown();
        SetUp();
    }

    void TearDown() override { CloseForm(); }

    // Ends the window as the user's close would leave the program, keeping the
    // files it wrote: for a case that starts the window again over them.
    void CloseForm() {
        Form.reset();
        Pump(20);
        ui::Application().ClearTerminated();
        ui::Application().SetCursor(ui::TCursor::Default);
    }

    // Starts the program's window as main() does, with the given command line.
    app::TfrmMain& Start(const std::string& commandLine) {
        Form = std::make_unique<app::TfrmMain>(commandLine);
        Form->CreateForm();
        Form->Show();
        Pump(30);
        // The signature check runs after the fields show, and a press made meanwhile
        // waits for its verdict: tests press once the window has settled.
        PumpUntil([this] { return Form->txtSignature->Text() != "正在校验…"; });
        return *Form;
    }

    std::string ExeCommand() const { return "\"" + win::ExePath() + "\""; }
    std::string WithApk(const std::string& apk) const { return ExeCommand() + " \"" + apk + "\""; }

    // Lets the window handle its messages for a while.
    static void Pump(int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            ui::Application().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
    }

    // Pumps until the condition holds or the time is up; returns the condition.
    static bool PumpUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ui::Application().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static void Click(ui::TControl* control) {
        SendMessageW(
            GetParent(control->Handle()), WM_COMMAND,
            MAKEWPARAM(GetDlgCtrlID(control->Handle()),
                       control->Kind() == ui::TControlKind::Label ? STN_CLICKED : BN_CLICKED),
            reinterpret_cast<LPARAM>(control->Handle()));
    }

    // A drop of the given paths, built as the shell builds it.
    void Drop(const std::vector<std::string>& paths) {
        std::wstring list;
        for (const auto& p : paths) {
            list += win::Wide(p);
            list.push_back(L'\0');
        }
        list.push_back(L'\0');
        HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(),
               list.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        SendMessageW(Form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    }

#ifdef POMELUX_OWN_AAPT
    // The aapt.exe the release ships in the double's place: packages are read for real.
    static bool UseOwnAapt() {
        return doubles::RemoveTool("aapt") &&
               CopyFileW(win::Wide(WinPath(POMELUX_OWN_AAPT)).c_str(),
                         win::Wide(doubles::ToolPath("aapt")).c_str(), FALSE);
    }
    static void RestoreAaptDouble() {
        DeleteFileW(win::Wide(doubles::ToolPath("aapt")).c_str());
        doubles::RestoreTool("aapt");
    }
#endif

    // aapt.exe answers dump badging with the fixture's real output.
    static void AaptAnswers(const std::string& fixtureName) {
        doubles::TScenario s;
        s.stdoutText = WithCrLf(ReadText(Fixture("apk/" + fixtureName + ".badging.txt")));
        ASSERT_TRUE(doubles::SetScenario("aapt", "dump", s));
    }

    static void AaptPrints(const std::string& text) {
        doubles::TScenario s;
        s.stdoutText = text;
        ASSERT_TRUE(doubles::SetScenario("aapt", "dump", s));
    }

    std::unique_ptr<app::TfrmMain> Form;
    std::vector<TBox> Boxes;
    int BoxAnswer = IDOK;
    std::optional<std::string> DialogAnswer;
    std::optional<std::vector<std::string>> DialogFiles; // several files chosen at once
};

} // namespace wintest
