/*
 * Builds the main window from a form description and a layout table, then routes its messages.
 * Create registers the class, makes the window at the system DPI, resizes it at the window's own
 * DPI and creates the controls, parents before children. WndProc finds the TForm through the
 * pointer stored at WM_NCCREATE. Handle offers each message to the subclass's HandleMessage first,
 * then to Dispatch, then to DefWindowProcW. Dispatch passes command, notify and colour messages to
 * the control that sent them, keeps the focused control across activation, answers Enter, and runs
 * timers, drops and closing. Exceptions from handlers go to the application's error box.
 */
#include "ui/Form.h"

#include "base/win/Win.h"
#include "ui/Application.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace ui {

TForm::TForm() = default;

TForm::~TForm() {
    // Clearing the user data first makes WndProc send the messages DestroyWindow produces to
    // DefWindowProcW, not to a form that is being destroyed.
    if (FHwnd && IsWindow(FHwnd)) {
        SetWindowLongPtrW(FHwnd, GWLP_USERDATA, 0);
        DestroyWindow(FHwnd);
    }
}

void TForm::Create(const TFormDef& def, std::span<const TControlDef> controls) {
    FDef = def;
    const std::wstring className = win::Wide(def.className);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className.c_str();
    // The result is ignored, so a second Create with the same class name goes on with the class
    // that is already registered.
    RegisterClassExW(&wc);

    // No maximize box: the window keeps one size.
    const DWORD style =
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const int systemDpi = static_cast<int>(GetDpiForSystem());
    // Passing this as the creation parameter lets WndProc attach the form from WM_NCCREATE on.
    // Messages sent before it go to DefWindowProcW.
    FHwnd = CreateWindowExW(WS_EX_CONTROLPARENT, className.c_str(), win::Wide(def.caption).c_str(),
                            style, def.left, def.top, MulDiv(def.width, systemDpi, 96),
                            MulDiv(def.height, systemDpi, 96), nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!FHwnd)
        throw std::runtime_error("Cannot create the window: " + win::SystemMessage(GetLastError()));
    FDpi = static_cast<int>(GetDpiForWindow(FHwnd));
    if (FDpi <= 0)
        FDpi = 96;
    // An iconId of 0 means the window keeps the class's default icon. Both sizes are kept in
    // members for as long as the window uses them.
    if (def.iconId) {
        FIconBig.Reset(static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(def.iconId), IMAGE_ICON,
                       GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0)));
        FIconSmall.Reset(static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(def.iconId), IMAGE_ICON,
                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0)));
        SendMessageW(FHwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FIconBig.Get()));
        SendMessageW(FHwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FIconSmall.Get()));
    }
    SetOuterSize(Scale(def.width), Scale(def.height));
    CreateControls(controls);
    // The window is registered as the main window before FormCreate, so WM_DESTROY of this window
    // ends the application.
    Application().SetMainWindow(FHwnd);
    try {
        FormCreate();
    } catch (const std::exception& e) {
        // A failure ends the creation sequence; the window is shown all the same.
        Application().HandleException(e);
    }
}

void TForm::CreateControls(std::span<const TControlDef> defs) {
    // Siblings are made in tab order, since dialog navigation follows the order of
    // creation; controls without focus come after the focusable ones.
    std::vector<size_t> order(defs.size());
    for (size_t i = 0; i < defs.size(); ++i)
        order[i] = i;
    auto depthOf = [&](const TControlDef& d) {
        size_t n = 0;
        for (const char* p = d.parent; p;) {
            ++n;
            const auto it = std::find_if(defs.begin(), defs.end(), [&](const TControlDef& x) {
                return std::string(x.name) == p;
            });
            p = it == defs.end() ? nullptr : it->parent;
        }
        return n;
    };
    // Sorting by depth first makes every parent exist before its children, which Find needs.
    // Within one depth a tabOrder of -1 counts as 1000, so tab orders 2, -1, 0 are created in the
    // order 0, 2, -1. The stable sort keeps table order on ties.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const size_t da = depthOf(defs[a]), db = depthOf(defs[b]);
        if (da != db)
            return da < db;
        const int ta = defs[a].tabOrder < 0 ? 1000 : defs[a].tabOrder;
        const int tb = defs[b].tabOrder < 0 ? 1000 : defs[b].tabOrder;
        return ta < tb;
    });
    for (size_t i : order) {
        const TControlDef& d = defs[i];
        TControl* parent = d.parent ? Find(d.parent) : nullptr;
        if (d.parent && !parent)
            throw std::logic_error(std::string("layout: unknown parent ") + d.parent);
        std::unique_ptr<TControl> control = MakeControl(*this, d, parent);
        // The id comes from the table row i, not from the creation position, so row 3 is always
        // 1003.
        control->CreateWindowIn(parent ? parent->Handle() : FHwnd, FDpi,
                                kFirstControlId + static_cast<int>(i));
        FControls.push_back(std::move(control));
    }
}

void TForm::Relayout() {
    for (auto& c : FControls)
        c->ApplyLayout(FDpi);
}

// FormShow runs while the window is still hidden. A focus asked for earlier through RequestFocus
// is given only once the window is visible.
void TForm::Show() {
    if (FShown)
        return;
    FShown = true;
    try {
        FormShow();
    } catch (const std::exception& e) {
        Application().HandleException(e);
    }
    ShowWindow(FHwnd, SW_SHOWNORMAL);
    UpdateWindow(FHwnd);
    if (FActiveControl)
        ::SetFocus(FActiveControl->Handle());
}

void TForm::RequestFocus(TControl& control) {
    FActiveControl = &control;
    // While the window is hidden, only the control is remembered; Show or WM_ACTIVATE gives it the
    // focus later.
    if (IsWindowVisible(FHwnd))
        ::SetFocus(control.Handle());
}

TControl* TForm::Find(const std::string& name) const {
    for (const auto& c : FControls)
        if (c->Name() == name)
            return c.get();
    return nullptr;
}

TControl* TForm::FindByHandle(HWND hwnd) const {
    // A null handle (a WM_COMMAND from a menu, or GetFocus when no window has the focus) must
    // match no control.
    if (!hwnd)
        return nullptr;
    for (const auto& c : FControls)
        if (c->Handle() == hwnd)
            return c.get();
    return nullptr;
}

void TForm::OuterSize(int& width, int& height) const {
    RECT r;
    GetWindowRect(FHwnd, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
}

void TForm::SetOuterSize(int width, int height) {
    SetWindowPos(FHwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetDefaultButton(TControl* button) {
    // Returning the old button to BS_PUSHBUTTON removes its default border; TRUE redraws it.
    if (FDefaultButton)
        SendMessageW(FDefaultButton->Handle(), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    FDefaultButton = button;
    if (button)
        SendMessageW(button->Handle(), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

void TForm::AddTimer(TTimer& timer) {
    FTimers.push_back(&timer);
}

void TForm::RemoveTimer(TTimer& timer) {
    std::erase(FTimers, &timer);
}

bool TForm::HandleMessage(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

LRESULT CALLBACK TForm::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TForm* self;
    if (msg == WM_NCCREATE) {
        self = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->FHwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self)
        return DefWindowProcW(hwnd, msg, wp, lp);
    // A failure must never unwind through the system's frames: the application's
    // error box reports it and the program goes on.
    try {
        return self->Handle(msg, wp, lp);
    } catch (const std::exception& e) {
        Application().HandleException(e);
    } catch (...) {
        Application().HandleUnknownException();
    }
    return 0;
}

void TForm::Dispatch(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, bool& handled) {
    handled = true;
    result = 0;
    switch (msg) {
    case WM_COMMAND:
        if (TControl* c = FindByHandle(reinterpret_cast<HWND>(lp))) {
            c->HandleCommand(HIWORD(wp));
            return;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        if (TControl* c = header ? FindByHandle(header->hwndFrom) : nullptr)
            if (c->HandleNotify(*header, result))
                return;
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        if (TControl* c = FindByHandle(reinterpret_cast<HWND>(lp)))
            if (c->HandleCtlColor(reinterpret_cast<HDC>(wp), result))
                return;
        break;
    case WM_ACTIVATE:
        // Like a dialog: the focus leaves with the window and comes back to the
        // same control, not to the window itself.
        if (LOWORD(wp) == WA_INACTIVE) {
            // Only a focus held by one of this form's controls is remembered.
            if (TControl* c = FindByHandle(GetFocus()))
                FActiveControl = c;
        } else if (FActiveControl && IsWindowEnabled(FActiveControl->Handle()) &&
                   IsWindowVisible(FActiveControl->Handle())) {
            ::SetFocus(FActiveControl->Handle());
            return;
        }
        break;
    case DM_GETDEFID: {
        // Enter, as the dialog manager reads it: the focused button or link
        // itself, else the default button (which it presses only when enabled).
        const TControl* focused = FindByHandle(GetFocus());
        const bool takesEnter =
            focused && (focused->Kind() == TControlKind::Button ||
                        ((focused->Kind() == TControlKind::LinkLabel ||
                          focused->Kind() == TControlKind::Label) &&
                         (GetWindowLongW(focused->Handle(), GWL_STYLE) & WS_TABSTOP)));
        // For example, focus on a tab-stop label gives that label's id, so Enter clicks it, while
        // focus in an edit gives the default button's id. An invisible target leaves result at 0,
        // which means no default.
        const TControl* target = takesEnter ? focused : FDefaultButton;
        if (target && IsWindowVisible(target->Handle()))
            result = MAKELRESULT(GetDlgCtrlID(target->Handle()), DC_HASDEFID);
        return;
    }
    case WM_SETCURSOR:
        if (Application().ApplyCursor()) {
            // TRUE stops the system from setting the class cursor over the one the application
            // chose.
            result = TRUE;
            return;
        }
        break;
    case WM_SIZE:
        // Minimizing reports a zero client size, so FormResize does not run.
        if (wp != SIZE_MINIMIZED) {
            FormResize();
            return;
        }
        break;
    case WM_DPICHANGED: {
        // HIWORD(wp) is the new DPI on the Y axis. The window takes the rectangle the system
        // suggests, and Relayout rescales every control at the new DPI.
        FDpi = HIWORD(wp);
        const RECT* suggested = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(FHwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Relayout();
        return;
    }
    case WM_TIMER: {
        const auto timer = std::find_if(FTimers.begin(), FTimers.end(),
                                        [wp](const TTimer* t) { return t->Id() == wp; });
        // A timer with no OnTimer still swallows the message. Ids of timers this form does not
        // know go to DefWindowProcW.
        if (timer != FTimers.end()) {
            if ((*timer)->OnTimer)
                (*timer)->OnTimer();
            return;
        }
        break;
    }
    case WM_DROPFILES:
        if (OnDropFiles) {
            OnDropFiles(reinterpret_cast<HDROP>(wp));
            return;
        }
        break;
    case WM_CLOSE:
        // When CanCloseNow returns false, the message is swallowed and the window stays. FormClose
        // runs while the controls still exist.
        if (!CanCloseNow())
            return;
        FormClose();
        DestroyWindow(FHwnd);
        return;
    case WM_DESTROY:
        // Only the main window's destruction ends the application.
        if (Application().MainWindow() == FHwnd)
            Application().Terminate();
        return;
    }
    handled = false;
}

LRESULT TForm::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    // A subclass sees every message before the shared switch and can override any of its cases.
    if (HandleMessage(msg, wp, lp, result))
        return result;
    bool handled = false;
    Dispatch(msg, wp, lp, result, handled);
    if (handled)
        return result;
    return DefWindowProcW(FHwnd, msg, wp, lp);
}

} // namespace ui
