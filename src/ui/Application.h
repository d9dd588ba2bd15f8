#pragma once
// The application object: title, message loop, processing pending messages
// during long operations, ending, the screen cursor and the default error box.
#include <windows.h>

#include <exception>
#include <functional>
#include <string>

namespace ui {

enum class TCursor { Default, HandPoint, HourGlass };

class TApplication {
  public:
    static TApplication& Instance();

    // Safe DLL search, COM for the GUI thread, common controls and RichEdit.
    void Initialize();

    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string title) { FTitle = std::move(title); }

    void SetMainWindow(HWND hwnd) { FMainWindow = hwnd; }
    HWND MainWindow() const { return FMainWindow; }

    // Runs the message loop until Terminate() or the main window's end.
    void Run();
    // Dispatches every pending message, then returns. A WM_QUIT taken here
    // marks the application terminated, so the main loop ends after the
    // operation that called this has finished.
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Tests run several windows, one after the other, in one process.
    void ClearTerminated() { FTerminated = false; }

    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor cursor);
    // Answers WM_SETCURSOR for every window of the program; false when the default applies.
    bool ApplyCursor();

    // The default handler for a failure that leaves an event handler.
    void HandleException(const std::exception& e);
    // How the error box turns a failure's message into its text; the program
    // gives its own rule at start, the default shows the message as it is.
    using TErrorTextFn = std::function<std::string(const std::string& message)>;
    void SetErrorTextRule(TErrorTextFn rule) { FErrorTextRule = std::move(rule); }
    void HandleUnknownException();

    // Message boxes go through here, so a test can answer them without a modal loop.
    using TMessageBoxFn = std::function<int(HWND owner, const std::string& text,
                                            const std::string& caption, UINT flags)>;
    // The text as base::DisplayText shows details (the hook sees it so).
    int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);
    void SetMessageBoxHook(TMessageBoxFn hook) { FMessageBoxHook = std::move(hook); }

  private:
    TApplication() = default;
    bool DispatchOne(MSG& msg);

    std::string FTitle;
    HWND FMainWindow = nullptr;
    bool FTerminated = false;
    bool FInitialized = false;
    TCursor FCursor = TCursor::Default;
    TMessageBoxFn FMessageBoxHook;
    TErrorTextFn FErrorTextRule;
};

inline TApplication& Application() {
    return TApplication::Instance();
}

} // namespace ui
