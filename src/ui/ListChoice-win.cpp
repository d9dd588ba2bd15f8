#include "ui/ListChoice.h"

#include "base/DisplayText.h"

#include "base/win/Win.h"

#include <cstdint>

namespace ui {
namespace {

// The dialog is described in dialog units in memory: Windows lays it out from
// its font, so it grows with the screen's DPI as the main window does, and the
// keyboard (Tab, Enter, Esc, arrows) works as in every other dialog.
class TTemplate {
  public:
    void Word(uint16_t w) { FWords.push_back(w); }
    void Dword(uint32_t d) {
        Word(static_cast<uint16_t>(d & 0xFFFF));
        Word(static_cast<uint16_t>(d >> 16));
    }
    void Text(const std::string& utf8) {
        for (wchar_t c : win::Wide(utf8))
            Word(static_cast<uint16_t>(c));
        Word(0);
    }
    void AlignDword() {
        if (FWords.size() % 2 != 0)
            Word(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, int id, uint16_t classAtom,
              const std::string& text) {
        AlignDword();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0); // extended style
        for (short v : {x, y, cx, cy})
            Word(static_cast<uint16_t>(v));
        Word(static_cast<uint16_t>(id));
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0); // no creation data
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(FWords.data()); }
    std::size_t Count() const { return FWords.size(); }
    // Patches the item count, known once the items are written.
    void SetItemCount(uint16_t n) { FWords[4] = n; }

  private:
    std::vector<uint16_t> FWords;
};

constexpr uint16_t kButtonAtom = 0x0080;
constexpr uint16_t kListBoxAtom = 0x0083;

struct TState {
    const TListChoice* choice;
    std::optional<std::size_t> result;
};

void Accept(HWND dialog, TState& state) {
    const LRESULT at = SendDlgItemMessageW(dialog, kListChoiceListId, LB_GETCURSEL, 0, 0);
    if (at == LB_ERR)
        return; // nothing selected: the dialog stays open
    state.result = static_cast<std::size_t>(at);
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<TState*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        for (const std::string& item : state->choice->items)
            SendDlgItemMessageW(
                dialog, kListChoiceListId, LB_ADDSTRING, 0,
                reinterpret_cast<LPARAM>(win::Wide(base::DisplayText(item)).c_str()));
        SendDlgItemMessageW(dialog, kListChoiceListId, LB_SETCURSEL, state->choice->selected, 0);
        SetFocus(GetDlgItem(dialog, kListChoiceListId));
        return FALSE; // the focus is set here
    }
    case WM_COMMAND: {
        auto* state = reinterpret_cast<TState*>(GetWindowLongPtrW(dialog, DWLP_USER));
        const int id = LOWORD(wParam);
        if (id == IDOK || (id == kListChoiceListId && HIWORD(wParam) == LBN_DBLCLK)) {
            Accept(dialog, *state);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    default:
        break;
    }
    return FALSE;
}

} // namespace

std::optional<std::size_t> ChooseFromList(HWND owner, const TListChoice& choice) {
    constexpr short kWidth = 220, kListHeight = 76, kMargin = 7, kButtonWidth = 50,
                    kButtonHeight = 14;
    constexpr short kHeight = kMargin + kListHeight + 6 + kButtonHeight + kMargin;
    TTemplate t;
    t.Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.Dword(0);
    t.Word(0); // item count, patched below
    for (short v : {short(0), short(0), kWidth, kHeight})
        t.Word(static_cast<uint16_t>(v));
    t.Word(0); // no menu
    t.Word(0); // the standard dialog class
    t.Text(choice.title);
    t.Word(9);
    t.Text("MS Shell Dlg");
    t.Item(LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, kMargin,
           kMargin, kWidth - 2 * kMargin, kListHeight, kListChoiceListId, kListBoxAtom, "");
    const short buttonsTop = kMargin + kListHeight + 6;
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - kMargin - 2 * kButtonWidth - 4, buttonsTop,
           kButtonWidth, kButtonHeight, IDOK, kButtonAtom, choice.okText);
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, kWidth - kMargin - kButtonWidth, buttonsTop, kButtonWidth,
           kButtonHeight, IDCANCEL, kButtonAtom, choice.cancelText);
    t.SetItemCount(3);

    TState state{&choice, std::nullopt};
    if (choice.items.empty())
        return std::nullopt;
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), owner, DialogProc,
                            reinterpret_cast<LPARAM>(&state));
    return state.result;
}

} // namespace ui
