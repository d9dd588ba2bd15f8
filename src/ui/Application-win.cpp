#include "ui/Application.h"

#include "base/DisplayText.h"

#include "base/win/Win.h"

#include <commctrl.h>
#include <objbase.h>

#include <stdexcept>

namespace ui {

TApplication& TApplication::Instance() {
    static TApplication app;
    return app;
}

void TApplication::Initialize() {
    if (FInitialized)
        return;
    FInitialized = true;
    // The program often runs from a Downloads folder: never load a DLL from there.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The browser and GUID calls need COM on this (the only) thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // RichEdit 4.1 (class RICHEDIT50W), from System32 only; kept loaded for the process.
    LoadLibraryExW(L"msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool TApplication::DispatchOne(MSG& msg) {
    if (msg.message == WM_QUIT) {
        FTerminated = true;
        return false;
    }
    if (!(FMainWindow && IsWindow(FMainWindow) && IsDialogMessageW(FMainWindow, &msg))) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

void TApplication::Run() {
    MSG msg;
    while (!FTerminated) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            FTerminated = true;
            break;
        }
        DispatchOne(msg);
    }
}

void TApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!DispatchOne(msg))
            break;
}

void TApplication::Terminate() {
    FTerminated = true;
    PostQuitMessage(0);
}

void TApplication::SetCursor(TCursor cursor) {
    FCursor = cursor;
    POINT pt;
    GetCursorPos(&pt);
    // Show the change at once, not only at the next mouse move.
    if (!ApplyCursor())
        SetCursorPos(pt.x, pt.y);
}

bool TApplication::ApplyCursor() {
    LPCWSTR id = nullptr;
    switch (FCursor) {
    case TCursor::Default:
        return false;
    case TCursor::HandPoint:
        id = IDC_HAND;
        break;
    case TCursor::HourGlass:
        id = IDC_WAIT;
        break;
    }
    ::SetCursor(LoadCursorW(nullptr, id));
    return true;
}

int TApplication::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption,
                                 UINT flags) {
    // Messages carry a package's or a phone's words: several lines, bounded, plain.
    const std::string shown = base::DisplayText(text, base::kDetails);
    if (FMessageBoxHook)
        return FMessageBoxHook(owner, shown, caption, flags);
    return ::MessageBoxW(owner, win::Wide(shown).c_str(), win::Wide(caption).c_str(), flags);
}

void TApplication::HandleException(const std::exception& e) {
    ShowMessageBox(FMainWindow && IsWindowVisible(FMainWindow) ? FMainWindow : nullptr,
                   FErrorTextRule ? FErrorTextRule(e.what()) : std::string(e.what()), FTitle,
                   MB_OK | MB_ICONERROR);
}

void TApplication::HandleUnknownException() {
    HandleException(std::runtime_error("Unknown failure"));
}

} // namespace ui
