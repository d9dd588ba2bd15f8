/*
 * Builds Win32 child windows from the form's control descriptions and gives each kind of control
 * its behaviour. MakeControl picks the class from the description's kind, then CreateWindowIn
 * registers the two private window classes on first use, creates the window, stores the object
 * pointer in GWLP_USERDATA and, for kinds that ask, subclasses it so that SubclassProc forwards
 * messages to the virtual ControlMessage. Positions, sizes, fonts, column widths and icon sides
 * are given at 96 dpi and scaled to the window's dpi with MulDiv. Panels and group boxes pass
 * control notifications on to the top-level window, which is where the form handles them. The file
 * also holds the form's timers, the open-file dialog with its replaceable hooks, and a list view
 * that keeps one optional icon per row.
 */
#include "ui/Controls.h"

#include "base/DisplayText.h"

#include "base/win/Gdi.h"
#include "base/win/Win.h"
#include "ui/Application.h"
#include "ui/Form.h"

#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ui {

// A value with the top bit set names a system colour by the index in its low byte. Any other value
// is passed through unchanged as a COLORREF.
COLORREF ColorToRgb(TColor color) {
    if (color & 0x80000000u)
        return GetSysColor(static_cast<int>(color & 0xFF));
    return static_cast<COLORREF>(color);
}

namespace {

// When the description has no face, every field (face, height, charset, boldness) comes from the
// form's font, so the four values never mix the two sources. The height is scaled from 96 dpi; for
// example, 9 at 144 dpi gives MulDiv(9,144,96) = 14, sent as -14.
win::TFont MakeFont(const TFontDef& def, const TFontDef& formFont, int dpi) {
    const char* face = def.face ? def.face : formFont.face;
    const int height = def.face ? def.height : formFont.height;
    const BYTE charset = def.face ? def.charset : formFont.charset;
    const bool bold = def.face ? def.bold : formFont.bold;
    // A negative height asks for the character height, as the description gives it.
    return win::TFont(CreateFontW(-MulDiv(height, dpi, 96), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL,
                                  FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                  win::Wide(face).c_str()));
}

// What each kind is made of in Win32: its window class and styles.
struct TWindowKind {
    // A window class registered by RegisterClasses or one supplied by the system.
    const wchar_t* className;
    // Styles added to WS_CHILD and WS_CLIPSIBLINGS; WS_TABSTOP and WS_VISIBLE come from the
    // description.
    DWORD style;
    DWORD exStyle = 0;
    bool takesFocus = true; // containers never take the focus themselves
};

// Panels and group boxes carry WS_EX_CONTROLPARENT, so dialog-style Tab navigation goes into their
// children. Both label kinds are statics with SS_NOTIFY, so clicks on them arrive as STN_CLICKED.
// The Edit kind is read-only.
TWindowKind WindowKind(TControlKind kind) {
    switch (kind) {
    case TControlKind::Panel:
        return {L"PomeluxPanel", WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, false};
    case TControlKind::GroupBox:
        return {L"BUTTON", BS_GROUPBOX | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, false};
    case TControlKind::Button:
        return {L"BUTTON", BS_PUSHBUTTON};
    case TControlKind::CheckBox:
        return {L"BUTTON", BS_CHECKBOX};
    case TControlKind::Image:
        return {L"PomeluxImage", 0};
    case TControlKind::Label:
    case TControlKind::LinkLabel:
        return {L"STATIC", SS_LEFT | SS_NOTIFY | SS_NOPREFIX};
    case TControlKind::Edit:
        return {L"EDIT", ES_READONLY | ES_AUTOHSCROLL | ES_LEFT};
    case TControlKind::ListView:
        return {WC_LISTVIEWW,
                LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER};
    case TControlKind::RichEdit:
        return {MSFTEDIT_CLASS, WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                WS_EX_CLIENTEDGE};
    }
    // A kind that is not listed gets a plain static window.
    return {L"STATIC", 0};
}

// Controls report to their parent; when that is a panel or a group box, the
// report goes on to the form, which is the one that handles them.
bool IsReportToParent(UINT msg) {
    return msg == WM_COMMAND || msg == WM_NOTIFY || msg == WM_CTLCOLORSTATIC ||
           msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORBTN;
}

// Window procedure of the panel class. It sends notifications straight to the root window, so the
// form receives them however deeply panels are nested. Everything else gets default handling.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (IsReportToParent(msg))
        return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Painting goes through the TImage stored in GWLP_USERDATA. While that pointer is still zero, the
// paint only validates the window.
LRESULT CALLBACK ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (auto* image = reinterpret_cast<TImage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            image->Paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Erasing is skipped because Paint fills the whole client area itself.
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registers both private classes once per process, guarded by the static flag. The two classes
// share the arrow cursor and the button-face background brush (the COLOR_BTNFACE + 1 convention)
// and differ only in procedure and name.
void RegisterClasses() {
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = L"PomeluxPanel";
    RegisterClassExW(&wc);
    wc.lpfnWndProc = ImageProc;
    wc.lpszClassName = L"PomeluxImage";
    RegisterClassExW(&wc);
}

} // namespace

// The font colour follows the same rule as MakeFont: it comes from the description only when the
// description names a face, and otherwise from the form.
TControl::TControl(TForm& form, const TControlDef& def, TControl* parent)
    : FForm(form), FDef(def), FName(def.name), FParent(parent),
      FFontColor(def.font.face ? def.font.color : form.FontDef().color) {}

// Removes the subclass and the accessible info only while the window still exists; if the parent
// has already destroyed it, IsWindow skips both calls. The window itself is not destroyed here.
TControl::~TControl() {
    if (FHwnd && IsWindow(FHwnd)) {
        RemoveWindowSubclass(FHwnd, SubclassProc, 1);
        AttachAccessibleInfo(FHwnd, nullptr);
    }
}

// The old info is detached before the unique_ptr is replaced, so the window never points at freed
// info. Before the window exists, the info is only stored, and CreateWindowIn attaches it.
void TControl::SetAccessible(TAccessibleInfo info) {
    if (FHwnd)
        AttachAccessibleInfo(FHwnd, nullptr);
    FAccessible = std::make_unique<TAccessibleInfo>(std::move(info));
    if (FHwnd)
        AttachAccessibleInfo(FHwnd, FAccessible.get());
}

// Kinds with behaviour of their own get their subclass; every other kind, such as Panel, Button
// and Edit, gets the plain TControl.
std::unique_ptr<TControl> MakeControl(TForm& form, const TControlDef& def, TControl* parent) {
    switch (def.kind) {
    case TControlKind::Image:
        return std::make_unique<TImage>(form, def, parent);
    case TControlKind::CheckBox:
        return std::make_unique<TCheckBox>(form, def, parent);
    case TControlKind::RichEdit:
        return std::make_unique<TRichEdit>(form, def, parent);
    case TControlKind::GroupBox:
        return std::make_unique<TGroupBox>(form, def, parent);
    case TControlKind::Label:
        return std::make_unique<TLabel>(form, def, parent);
    case TControlKind::LinkLabel:
        return std::make_unique<TLinkLabel>(form, def, parent);
    case TControlKind::ListView:
        return std::make_unique<TListView>(form, def, parent);
    default:
        return std::make_unique<TControl>(form, def, parent);
    }
}

// The window starts at 1x1 and is placed by ApplyLayout. The id becomes the control ID seen in
// WM_COMMAND. A tab stop is added only when tabOrder >= 0 and the kind can take the focus.
void TControl::CreateWindowIn(HWND parentHwnd, int dpi, int id) {
    RegisterClasses();
    FDpi = dpi;
    const TWindowKind kind = WindowKind(FDef.kind);
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind.style;
    if (FDef.tabOrder >= 0 && kind.takesFocus)
        style |= WS_TABSTOP;
    if (FDef.visible)
        style |= WS_VISIBLE;
    FHwnd = CreateWindowExW(kind.exStyle, kind.className,
                            win::Wide(FDef.text ? FDef.text : "").c_str(), style, 0, 0, 1, 1,
                            parentHwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), nullptr);
    // A failed creation throws with the control's name and the system's error text, so no control
    // ever exists without a window after this call.
    if (!FHwnd)
        throw std::runtime_error("Cannot create control " + FName + ": " +
                                 win::SystemMessage(GetLastError()));
    // Set before the subclass, the layout and AfterCreate, so ImageProc can find the object from
    // the first paint on.
    SetWindowLongPtrW(FHwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The subclass id 1 is the one that the destructor and Recreate remove.
    if (WantsOwnMessages())
        SetWindowSubclass(FHwnd, SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this));
    if (FAccessible)
        AttachAccessibleInfo(FHwnd, FAccessible.get());
    // Layout runs before AfterCreate, so the overrides see the final size, dpi and font.
    ApplyLayout(dpi);
    AfterCreate();
}

// Replaces the window with a fresh one that has the same parent, ID, position, sibling order,
// visibility and focus.
void TControl::Recreate() {
    const HWND old = FHwnd;
    const HWND parent = GetParent(old);
    const int id = GetDlgCtrlID(old);
    const HWND before = GetWindow(old, GW_HWNDPREV);
    const bool visible = Visible();
    const bool focused = GetFocus() == old;
    RECT place{};
    GetWindowRect(old, &place);
    // GetWindowRect gives screen coordinates; mapping them to the parent gives the position that
    // SetWindowPos expects.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&place), 2);
    // The subclass goes first, so ControlMessage is not called on this object while the old window
    // is being destroyed.
    RemoveWindowSubclass(old, SubclassProc, 1);
    DestroyWindow(old);
    FHwnd = nullptr;
    CreateWindowIn(parent, FDpi, id);
    // Back to where the old one was (the form may have moved it since), and to its
    // place among its siblings, so the tab order stays.
    SetWindowPos(FHwnd, before ? before : HWND_TOP, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOACTIVATE);
    // CreateWindowIn shows or hides the window by the description's flag, which may differ from
    // the state the old window had.
    if (visible != Visible())
        SetVisible(visible);
    if (focused)
        ::SetFocus(FHwnd);
}

// Scales the description's box from 96 dpi; for example, a width of 120 at 120 dpi becomes 150.
// The font is set first so that AfterLayout, such as the list's column widths, works with the
// current dpi and font.
void TControl::ApplyLayout(int dpi) {
    FDpi = dpi;
    ApplyFont(dpi);
    SetWindowPos(FHwnd, nullptr, MulDiv(FDef.left, dpi, 96), MulDiv(FDef.top, dpi, 96),
                 MulDiv(FDef.width, dpi, 96), MulDiv(FDef.height, dpi, 96),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    AfterLayout();
}

void TControl::ApplyFont(int dpi) {
    // The font is kept in FFont because the window only uses the handle it is given by WM_SETFONT;
    // TRUE asks for a redraw.
    FFont = MakeFont(FDef.font, FForm.FontDef(), dpi);
    SendMessageW(FHwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Get()), TRUE);
}

// The buffer has room for the terminating NUL. It is then cut to the count actually copied, so a
// text shorter than the reported length leaves no trailing zeros.
std::string TControl::Text() const {
    const int n = GetWindowTextLengthW(FHwnd);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(FHwnd, text.data(), n + 1)));
    return win::Narrow(text);
}

// What a control shows may come from a package or a phone: it is shown bounded
// and plain, one line (the window's texts are all one line).
void TControl::SetText(const std::string& text) {
    SetWindowTextW(FHwnd, win::Wide(base::DisplayText(text)).c_str());
    AfterTextChange();
}

// Reads only this window's WS_VISIBLE style; it stays true even when a parent is hidden.
bool TControl::Visible() const {
    return (GetWindowLongW(FHwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

void TControl::SetVisible(bool visible) {
    // SW_SHOWNA shows the window without activating it. The AfterShow hook runs only when the
    // control is shown.
    ShowWindow(FHwnd, visible ? SW_SHOWNA : SW_HIDE);
    if (visible)
        AfterShow();
}

bool TControl::Enabled() const {
    return IsWindowEnabled(FHwnd) != FALSE;
}

void TControl::SetEnabled(bool enabled) {
    EnableWindow(FHwnd, enabled);
}

// The colour takes effect when the parent asks for control colours and HandleCtlColor answers; the
// immediate repaint makes that happen at once.
void TControl::SetFontColor(TColor color) {
    FFontColor = color;
    InvalidateRect(FHwnd, nullptr, TRUE);
    UpdateWindow(FHwnd);
}

void TControl::SetFocus() {
    // The focus is moved by the form, not directly.
    FForm.RequestFocus(*this);
}

bool TControl::Focused() const {
    return GetFocus() == FHwnd;
}

void TControl::HandleCommand(WORD code) {
    // A label's STN_CLICKED is the same code as a button's BN_CLICKED.
    static_assert(BN_CLICKED == STN_CLICKED);
    // The base class reacts only to clicks; every other notification code is ignored.
    if (code == BN_CLICKED && OnClick)
        OnClick();
}

// Always answers: text in the control's colour on the button face, with the system's shared brush
// as the background.
bool TControl::HandleCtlColor(HDC dc, LRESULT& brush) {
    SetTextColor(dc, ColorToRgb(FFontColor));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    brush = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    return true;
}

namespace {
// The form's dispatch is not on the subclass path: a handler that fails here
// goes to the application's error box the same way.
void RunHandler(const std::function<void()>& handler) {
    // An empty handler does nothing. Only std::exception is caught here; anything else leaves this
    // function.
    try {
        if (handler)
            handler();
    } catch (const std::exception& e) {
        Application().HandleException(e);
    }
}
} // namespace

// data is the object pointer given to SetWindowSubclass. A true from ControlMessage consumes the
// message with its result; otherwise the next procedure in the chain runs.
LRESULT CALLBACK TControl::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                        DWORD_PTR data) {
    LRESULT result = 0;
    if (reinterpret_cast<TControl*>(data)->ControlMessage(msg, wp, lp, result))
        return result;
    return DefSubclassProc(hwnd, msg, wp, lp);
}

// By default a control consumes no message.
bool TControl::ControlMessage(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

// ---- TGroupBox

bool TGroupBox::ControlMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // A group box is a system button with no procedure of its own here, so it relays notifications
    // to the root window through the subclass, as PanelProc does for panels.
    if (IsReportToParent(msg)) {
        result = SendMessageW(GetAncestor(FHwnd, GA_ROOT), msg, wp, lp);
        return true;
    }
    if (msg == WM_ERASEBKGND) {
        // A group box paints only its frame; with its children clipped, nothing
        // else would paint the inside.
        RECT rc;
        GetClientRect(FHwnd, &rc);
        // For WM_ERASEBKGND, wp is the device context; a result of 1 reports that the background
        // was erased.
        FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
        result = 1;
        return true;
    }
    return false;
}

// ---- TLabel

void TLabel::FitLabel() {
    // Measures the text with the control's own font as a single line. Empty text is measured as a
    // space, so the label keeps the height of one line. The width becomes exactly the text's
    // width, and the height is at least the description's height; for example, a text 20 px high
    // with a height of 13 at 96 dpi gives 20. Position and sibling order stay as they were.
    const std::wstring text = win::Wide(Text());
    RECT r{0, 0, 0, 0};
    {
        const win::TWindowDC dc(FHwnd);
        const win::TSelectObject font(dc.Get(), FFont.Get());
        DrawTextW(dc.Get(), text.empty() ? L" " : text.c_str(), -1, &r,
                  DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    }
    SetWindowPos(FHwnd, nullptr, 0, 0, r.right,
                 std::max<LONG>(r.bottom, MulDiv(FDef.height, FDpi, 96)),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The label is resized to fit its new text before the repaint.
void TLabel::AfterTextChange() {
    FitLabel();
    InvalidateRect(FHwnd, nullptr, TRUE);
}

// A label shown again comes over the controls it may overlap.
void TLabel::AfterShow() {
    // HWND_TOP raises the label only among its siblings.
    SetWindowPos(FHwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Space runs OnClick through RunHandler. A change of focus repaints the label so the focus
// rectangle appears or disappears. A paint draws the static's text first, then the focus rectangle
// over the whole client area.
bool TLabel::KeyboardMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
    case WM_KEYDOWN:
        if (wp == VK_SPACE) {
            RunHandler(OnClick);
            result = 0;
            return true;
        }
        return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(FHwnd, nullptr, TRUE);
        // Returning false lets the static control handle the focus change as well.
        return false;
    case WM_PAINT:
        // The text as the static control paints it, then the focus around it.
        result = DefSubclassProc(FHwnd, msg, wp, lp);
        if (GetFocus() == FHwnd) {
            RECT rc;
            GetClientRect(FHwnd, &rc);
            const win::TWindowDC dc(FHwnd);
            DrawFocusRect(dc.Get(), &rc);
        }
        return true;
    }
    return false;
}

bool TLabel::ControlMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // Keyboard handling applies only to labels created with a tab stop, that is, with tabOrder >=
    // 0.
    if ((GetWindowLongW(FHwnd, GWL_STYLE) & WS_TABSTOP) && KeyboardMessage(msg, wp, lp, result))
        return true;
    // FMouseInside keeps entries from being reported twice. WM_MOUSELEAVE ends the tracking, so
    // the next move after a leave requests it again.
    if (msg == WM_MOUSEMOVE && !FMouseInside) {
        FMouseInside = true;
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, FHwnd, 0};
        TrackMouseEvent(&tme);
        MouseEntered();
    } else if (msg == WM_MOUSELEAVE) {
        FMouseInside = false;
        MouseLeft();
    }
    return false; // the static control still gets the message
}

void TLabel::MouseEntered() {
    RunHandler(OnMouseEnter);
}

void TLabel::MouseLeft() {
    RunHandler(OnMouseLeave);
}

// ---- TLinkLabel

void TLinkLabel::MouseEntered() {
    // On hover the label takes the hover colour and the hand cursor; the base then runs
    // OnMouseEnter.
    SetFontColor(FDef.hoverColor);
    Application().SetCursor(TCursor::HandPoint);
    TLabel::MouseEntered();
}

void TLinkLabel::MouseLeft() {
    // Restores the colour by the same rule the constructor uses.
    SetFontColor(FDef.font.face ? FDef.font.color : FForm.FontDef().color);
    Application().SetCursor(TCursor::Default);
    TLabel::MouseLeft();
}

// ---- TImage

void TImage::AfterCreate() {
    // A pictureId of zero loads nothing. With stretch, the icon is loaded at the description's
    // size scaled to the dpi; without it, the size is 0,0 with LR_DEFAULTSIZE. ShowPicture also
    // calls this to bring the icon back.
    if (FDef.pictureId) {
        const int w = FDef.stretch ? MulDiv(FDef.width, FDpi, 96) : 0;
        const int h = FDef.stretch ? MulDiv(FDef.height, FDpi, 96) : 0;
        FIcon.Reset(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                                  MAKEINTRESOURCEW(FDef.pictureId), IMAGE_ICON, w,
                                                  h, FDef.stretch ? 0 : LR_DEFAULTSIZE)));
    }
}

void TImage::SetPixels(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    // At least width*height*4 bytes of RGBA are required; any extra bytes are ignored.
    if (rgba.size() < static_cast<size_t>(width) * height * 4)
        throw std::invalid_argument("image data too short");
    const COLORREF bg = GetSysColor(COLOR_BTNFACE);
    const uint32_t bgR = GetRValue(bg), bgG = GetGValue(bg), bgB = GetBValue(bg);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2],
                       a = rgba[i * 4 + 3];
        // Transparent parts show the box's background, as the picture is drawn over it.
        const uint32_t outR = (r * a + bgR * (255 - a) + 127) / 255;
        const uint32_t outG = (g * a + bgG * (255 - a) + 127) / 255;
        const uint32_t outB = (b * a + bgB * (255 - a) + 127) / 255;
        pixels[i] = 0xFF000000u | (outR << 16) | (outG << 8) | outB;
    }
    FBgra = std::move(pixels);
    FWidth = width;
    FHeight = height;
    // Paint prefers the icon, so the icon is dropped for the pixels to be shown.
    FIcon.Reset();
    InvalidateRect(FHwnd, nullptr, TRUE);
    UpdateWindow(FHwnd);
}

// Drops the pixels and loads the description's icon again.
void TImage::ShowPicture() {
    FBgra.clear();
    FBgra.shrink_to_fit();
    FWidth = FHeight = 0;
    AfterCreate();
    InvalidateRect(FHwnd, nullptr, TRUE);
    UpdateWindow(FHwnd);
}

// The tooltip is created once per control; if that fails, the hint is not set. The tool,
// identified by the parent and the control's window, is deleted and then added again, so each call
// replaces the text, and empty text leaves no tool. The maximum width is 480 at 96 dpi, scaled.
void TControl::SetHint(const std::string& text) {
    if (FTip == nullptr) {
        // Owned by the top-level window, so it goes when the form goes.
        FTip = CreateWindowExW(
            WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetAncestor(FHwnd, GA_ROOT),
            nullptr, GetModuleHandleW(nullptr), nullptr);
        if (FTip == nullptr)
            return;
        // A width makes the tooltip break lines at the text's line ends.
        SendMessageW(FTip, TTM_SETMAXTIPWIDTH, 0, MulDiv(480, FDpi, 96));
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // A picture is a static control that takes no mouse messages of its own;
    // the tooltip subclasses the control to see the mouse rest on it.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = GetParent(FHwnd);
    tool.uId = reinterpret_cast<UINT_PTR>(FHwnd);
    SendMessageW(FTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    FHint = win::Wide(base::DisplayText(text, base::kDetails));
    if (FHint.empty())
        return;
    tool.lpszText = FHint.data();
    SendMessageW(FTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// Returns empty when there is no tooltip or no tool; otherwise the text is read back from the
// tooltip into a buffer of 4096 characters.
std::string TControl::Hint() const {
    if (FTip == nullptr || SendMessageW(FTip, TTM_GETTOOLCOUNT, 0, 0) == 0)
        return {};
    wchar_t text[4096] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = GetParent(FHwnd);
    tool.uId = reinterpret_cast<UINT_PTR>(FHwnd);
    tool.lpszText = text;
    SendMessageW(FTip, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&tool));
    return win::Narrow(text);
}

// Answers only for pixels set by SetPixels, with their blended 0xFFRRGGBB value. It gives nullopt
// when the icon is shown or the point lies outside the picture.
std::optional<uint32_t> TImage::PixelAt(int x, int y) const {
    if (FBgra.empty() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= FWidth ||
        static_cast<uint32_t>(y) >= FHeight)
        return std::nullopt;
    return FBgra[static_cast<size_t>(y) * FWidth + static_cast<size_t>(x)];
}

// The background is filled first, then the icon if there is one, otherwise the pixels. With
// stretch, the icon is drawn at the client size; without it, at its natural size.
void TImage::Paint(HDC dc) {
    RECT rc;
    GetClientRect(FHwnd, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    if (FIcon) {
        DrawIconEx(dc, 0, 0, FIcon.Get(), FDef.stretch ? rc.right : 0, FDef.stretch ? rc.bottom : 0,
                   0, nullptr, DI_NORMAL);
    } else if (!FBgra.empty()) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = static_cast<LONG>(FWidth);
        // A negative height means top-down rows, which matches the row order SetPixels stores.
        bi.bmiHeader.biHeight = -static_cast<LONG>(FHeight); // top-down rows
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        // At its own size from the top-left corner; what lies outside the box is cut.
        SetDIBitsToDevice(dc, 0, 0, FWidth, FHeight, 0, 0, 0, FHeight, FBgra.data(), &bi,
                          DIB_RGB_COLORS);
    }
}

// ---- TCheckBox

void TCheckBox::AfterCreate() {
    // BS_CHECKBOX does not check itself, so the window's state is set from FChecked.
    SendMessageW(FHwnd, BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Setting the same state does nothing. Any real change, from code or from a click, runs OnClick.
void TCheckBox::SetChecked(bool checked) {
    if (checked == FChecked)
        return;
    FChecked = checked;
    SendMessageW(FHwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if (OnClick)
        OnClick();
}

void TCheckBox::HandleCommand(WORD code) {
    // A click toggles the state here, since the window does not toggle itself.
    if (code == BN_CLICKED)
        SetChecked(!FChecked);
}

// ---- TRichEdit

void TRichEdit::AfterCreate() {
    // An event mask of zero sends no EN_ notifications to the parent; the text limit is raised to
    // 16 Mi characters.
    SendMessageW(FHwnd, EM_SETEVENTMASK, 0, 0);
    SendMessageW(FHwnd, EM_EXLIMITTEXT, 0, 16 * 1024 * 1024);
}

bool TRichEdit::ControlMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // Only WM_GETDLGCODE is changed: DLGC_WANTTAB is removed, so Tab moves the focus instead of
    // being typed.
    if (msg != WM_GETDLGCODE)
        return false;
    result = DefSubclassProc(FHwnd, msg, wp, lp) & ~static_cast<LRESULT>(DLGC_WANTTAB);
    // A multi-line box asks for every key; Tab is given back to the dialog manager.
    const auto* key = reinterpret_cast<const MSG*>(lp);
    // lp is null when the dialog manager asks without a message, so it is checked first.
    if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
        result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
    return true;
}

void TRichEdit::Clear() {
    // Deleting a long document paragraph by paragraph takes time that grows with the
    // square of its length in some RichEdit builds (Wine's: 12 s for 1,600
    // permissions); a new window is empty at once and costs the same for any length.
    if (GetWindowTextLengthW(FHwnd) > 0)
        Recreate();
}

void TRichEdit::SetRtf(const std::string& rtf) {
    // EM_STREAMIN deletes the old document first: dropped as Clear drops it.
    Clear();
    StreamInRtf(FHwnd, rtf);
}

// The callback copies the next piece, no larger than the control asks for, and returns 0 for
// success. Once the text is used up it gives 0 bytes, which ends the stream. The source lives on
// the stack, which holds because SendMessageW returns only after the stream ends.
void StreamInRtf(HWND richEdit, const std::string& rtf) {
    // The control pulls the document through this callback in pieces of its
    // choosing; one EM_STREAMIN lays out the text once, however long it is.
    struct TSource {
        const std::string* text;
        size_t offset;
    } source{&rtf, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = [](DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) -> DWORD {
        auto* from = reinterpret_cast<TSource*>(cookie);
        const size_t left = from->text->size() - from->offset;
        const size_t count = std::min(left, static_cast<size_t>(std::max<LONG>(wanted, 0)));
        memcpy(buffer, from->text->data() + from->offset, count);
        from->offset += count;
        *given = static_cast<LONG>(count);
        return 0;
    };
    SendMessageW(richEdit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

// Both calls use the same CRLF setting and code page, so the counted length matches what is
// copied. The buffer has one extra character for the NUL, and cb is the buffer's size in bytes.
std::string TRichEdit::AllText() const {
    GETTEXTLENGTHEX gtl{GTL_NUMCHARS | GTL_PRECISE | GTL_USECRLF, 1200};
    const LRESULT n = SendMessageW(FHwnd, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GETTEXTEX gt{};
    gt.cb = static_cast<DWORD>((text.size()) * sizeof(wchar_t));
    gt.flags = GT_USECRLF;
    gt.codepage = 1200;
    const LRESULT got = SendMessageW(FHwnd, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt),
                                     reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    return win::Narrow(text);
}

// ---- TTimer

TTimer::TTimer(TForm& form, UINT_PTR id) : FForm(form), FId(id) {
    // The form keeps a list of its timers; the destructor takes this one off it.
    FForm.AddTimer(*this);
}

TTimer::~TTimer() {
    // The timer is killed only if it is running and the form still has a window.
    if (FEnabled && FForm.Handle())
        KillTimer(FForm.Handle(), FId);
    FForm.RemoveTimer(*this);
}

// Setting the same state does nothing. The timer belongs to the form's window under this id, with
// the current interval.
void TTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    if (enabled)
        SetTimer(FForm.Handle(), FId, FInterval, nullptr);
    else
        KillTimer(FForm.Handle(), FId);
}

void TTimer::SetInterval(UINT ms) {
    FInterval = ms;
    // Calling SetTimer again with the same window and id replaces the running timer, so it
    // restarts with the new interval.
    if (FEnabled)
        SetTimer(FForm.Handle(), FId, FInterval, nullptr);
}

// ---- TOpenDialog

namespace {
// Function-local statics, shared by every TOpenDialog and empty until a hook is set.
std::function<std::optional<std::string>()>& DialogHook() {
    static std::function<std::optional<std::string>()> hook;
    return hook;
}
std::function<std::optional<std::vector<std::string>>()>& FilesHook() {
    static std::function<std::optional<std::vector<std::string>>()> hook;
    return hook;
}
} // namespace

void TOpenDialog::SetHook(std::function<std::optional<std::string>()> hook) {
    DialogHook() = std::move(hook);
}

void TOpenDialog::SetFilesHook(std::function<std::optional<std::vector<std::string>>()> hook) {
    FilesHook() = std::move(hook);
}

bool TOpenDialog::Execute(HWND owner) {
    // The files hook comes first, then the single-file hook, then the real dialog. A hook's
    // nullopt, or an empty list, counts as cancel.
    if (FilesHook()) {
        auto chosen = FilesHook()();
        if (!chosen || chosen->empty())
            return false;
        FileNames = *chosen;
        FileName = FileNames.front();
        return true;
    }
    if (DialogHook()) {
        auto chosen = DialogHook()();
        if (!chosen)
            return false;
        FileName = *chosen;
        FileNames = {FileName};
        return true;
    }
    std::wstring filter = win::Wide(FilterName);
    // The filter is name and pattern, each ended by NUL; the terminator of c_str adds the second
    // NUL that ends the list.
    filter.push_back(L'\0');
    filter += win::Wide(FilterPattern);
    filter.push_back(L'\0');
    // Long paths are allowed: the buffer is far larger than MAX_PATH.
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring title = win::Wide(Title);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (MultiSelect)
        ofn.Flags |= OFN_ALLOWMULTISELECT;
    if (!GetOpenFileNameW(&ofn))
        return false;
    // One file: its full path. Several: the folder, then each name, each ended by
    // a NUL, the list by a second one.
    std::vector<std::wstring> parts;
    // Walks the NUL-separated strings in the buffer and stops at the first empty one.
    for (const wchar_t* p = file.data(); *p != L'\0'; p += parts.back().size() + 1)
        parts.emplace_back(p);
    FileNames.clear();
    if (parts.size() == 1) {
        FileNames.push_back(win::Narrow(parts.front()));
    } else {
        std::wstring folder = parts.front();
        // A folder that already ends in a backslash, such as a drive root, gets no second one.
        if (!folder.empty() && folder.back() != L'\\')
            folder += L'\\';
        for (size_t i = 1; i < parts.size(); ++i)
            FileNames.push_back(win::Narrow(folder + parts[i]));
    }
    if (FileNames.empty())
        return false;
    FileName = FileNames.front();
    return true;
}

// ---- list view

TListView::~TListView() {
    // The image list belongs to this object and is destroyed with it.
    if (FImages)
        ImageList_Destroy(FImages);
}

void TListView::AfterCreate() {
    // Whole rows are selected, and drawing is double-buffered.
    ListView_SetExtendedListViewStyle(FHwnd, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
}

int TListView::IconSide() const {
    // 24 px at 96 dpi; for example, 36 at 144 dpi.
    return MulDiv(24, FDpi, 96);
}

// The columns and the picture list follow the window's dpi; the pictures are
// given again by the owner after a change of dpi (the list keeps none of them).
void TListView::AfterLayout() {
    // Column widths are scaled again every time. The image list is rebuilt only when the icon side
    // has changed, and the new list is attached before the old one is destroyed. After a rebuild,
    // every row shows no icon and its slot is -1 until the owner sets it again.
    for (size_t i = 0; i < FColumns.size(); ++i)
        ListView_SetColumnWidth(FHwnd, static_cast<int>(i), MulDiv(FColumns[i].width, FDpi, 96));
    const int side = IconSide();
    int current = 0, unused = 0;
    if (FImages && ImageList_GetIconSize(FImages, &current, &unused) && current == side)
        return;
    HIMAGELIST images = ImageList_Create(side, side, ILC_COLOR32, 8, 8);
    ListView_SetImageList(FHwnd, images, LVSIL_SMALL);
    if (FImages)
        ImageList_Destroy(FImages);
    FImages = images;
    for (size_t row = 0; row < FRowImage.size(); ++row) {
        FRowImage[row] = -1;
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = static_cast<int>(row);
        item.iImage = I_IMAGENONE;
        ListView_SetItem(FHwnd, &item);
    }
}

void TListView::SetColumns(const std::vector<TColumn>& columns) {
    // Deletes column 0 until no column is left, then inserts the new columns with scaled widths.
    while (ListView_DeleteColumn(FHwnd, 0)) {
    }
    FColumns = columns;
    for (size_t i = 0; i < columns.size(); ++i) {
        std::wstring title = win::Wide(columns[i].title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = title.data();
        column.cx = MulDiv(columns[i].width, FDpi, 96);
        column.iSubItem = static_cast<int>(i);
        ListView_InsertColumn(FHwnd, static_cast<int>(i), &column);
    }
}

void TListView::Clear() {
    // The rows, their pictures and the per-row slots are cleared together, so FRowImage stays in
    // step with the rows.
    ListView_DeleteAllItems(FHwnd);
    ImageList_RemoveAll(FImages);
    FRowImage.clear();
}

int TListView::RowCount() const {
    return ListView_GetItemCount(FHwnd);
}

// The row is added at the end. The first cell is the item's text and the others are subitems; an
// empty list adds an empty row. The slot is inserted at the index the view returns, keeping
// FRowImage parallel to the rows.
int TListView::AddRow(const std::vector<std::string>& cells) {
    std::wstring first = win::Wide(base::DisplayText(cells.empty() ? std::string() : cells[0]));
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = RowCount();
    item.pszText = first.data();
    item.iImage = I_IMAGENONE;
    const int row = ListView_InsertItem(FHwnd, &item);
    if (row < 0)
        throw std::runtime_error("Cannot add a row to " + FName);
    FRowImage.insert(FRowImage.begin() + row, -1);
    for (size_t i = 1; i < cells.size(); ++i)
        SetCell(row, static_cast<int>(i), cells[i]);
    return row;
}

void TListView::SetCell(int row, int column, const std::string& text) {
    std::wstring wide = win::Wide(base::DisplayText(text));
    ListView_SetItemText(FHwnd, row, column, wide.data());
}

// LVM_GETITEMTEXTW returns the number of characters copied into the 1024-character buffer, and the
// string is cut to that count.
std::string TListView::Cell(int row, int column) const {
    std::wstring text(1024, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const LRESULT n = SendMessageW(FHwnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                   reinterpret_cast<LPARAM>(&item));
    text.resize(static_cast<size_t>(n));
    return win::Narrow(text);
}

void TListView::SetRowIcon(int row, uint32_t width, uint32_t height,
                           const std::vector<uint8_t>& rgba) {
    // A row outside the list is ignored.
    if (row < 0 || static_cast<size_t>(row) >= FRowImage.size())
        return;
    const int side = IconSide();
    int image = -1;
    // An icon that is empty, larger than the side, or has too few bytes clears the row's picture
    // instead.
    if (!rgba.empty() && width > 0 && height > 0 && width <= static_cast<uint32_t>(side) &&
        height <= static_cast<uint32_t>(side) && rgba.size() >= size_t{width} * height * 4) {
        // A top-down 32-bit picture of the list's size, premultiplied, the icon centred.
        uint8_t* out = nullptr;
        HBITMAP bitmap = win::MakeTopDownDib(side, side, &out);
        if (bitmap) {
            std::fill(out, out + size_t(side) * size_t(side) * 4, uint8_t{0});
            // The icon is centred; for example, 16x16 in a side of 24 gives left = top = 4.
            const uint32_t left = (static_cast<uint32_t>(side) - width) / 2;
            const uint32_t top = (static_cast<uint32_t>(side) - height) / 2;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
                    uint8_t* q = &out[((size_t{y} + top) * size_t(side) + x + left) * 4];
                    const unsigned a = p[3];
                    // RGBA becomes BGRA with alpha premultiplied; for example, red 200 at alpha
                    // 128 gives 200*128/255 = 100.
                    q[0] = static_cast<uint8_t>(p[2] * a / 255);
                    q[1] = static_cast<uint8_t>(p[1] * a / 255);
                    q[2] = static_cast<uint8_t>(p[0] * a / 255);
                    q[3] = static_cast<uint8_t>(a);
                }
            // A row that already has a slot has its picture replaced in place; otherwise the
            // picture is appended. A failure leaves -1.
            if (FRowImage[static_cast<size_t>(row)] >= 0)
                image =
                    ImageList_Replace(FImages, FRowImage[static_cast<size_t>(row)], bitmap, nullptr)
                        ? FRowImage[static_cast<size_t>(row)]
                        : -1;
            else
                image = ImageList_Add(FImages, bitmap, nullptr);
        }
        if (bitmap)
            DeleteObject(bitmap);
    }
    FRowImage[static_cast<size_t>(row)] = image;
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    // I_IMAGENONE shows no picture for rows whose icon was cleared or failed.
    item.iImage = image >= 0 ? image : I_IMAGENONE;
    ListView_SetItem(FHwnd, &item);
}

bool TListView::RowHasIcon(int row) const {
    return row >= 0 && static_cast<size_t>(row) < FRowImage.size() &&
           FRowImage[static_cast<size_t>(row)] >= 0;
}

int TListView::Selected() const {
    // Gives the first selected row, or -1 when none is selected.
    return ListView_GetNextItem(FHwnd, -1, LVNI_SELECTED);
}

void TListView::Select(int row) {
    // Selects and focuses the row, then scrolls it fully into view.
    ListView_SetItemState(FHwnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(FHwnd, row, FALSE);
}

bool TListView::HandleNotify(const NMHDR& header, LRESULT& result) {
    // Every LVN_ITEMCHANGED is consumed. OnSelect runs only when a row goes from unselected to
    // selected, not on deselection or on other state changes.
    if (header.code != LVN_ITEMCHANGED)
        return false;
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
    result = 0;
    if ((change.uChanged & LVIF_STATE) && (change.uNewState & LVIS_SELECTED) &&
        !(change.uOldState & LVIS_SELECTED) && OnSelect)
        OnSelect(change.iItem);
    return true;
}

} // namespace ui
