#include "ui/ListChoice.h"

#include "base/DisplayText.h"

#include "base/win/Win.h"
#include "ui/DialogTemplate.h"

#include <cstdint>

namespace ui {
namespace {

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
    TDialogTemplate t(kWidth, kHeight, choice.title);
    t.Item(LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, kMargin,
           kMargin, kWidth - 2 * kMargin, kListHeight, kListChoiceListId, kListBoxAtom, "");
    const short buttonsTop = kMargin + kListHeight + 6;
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - kMargin - 2 * kButtonWidth - 4, buttonsTop,
           kButtonWidth, kButtonHeight, IDOK, kButtonAtom, choice.okText);
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, kWidth - kMargin - kButtonWidth, buttonsTop, kButtonWidth,
           kButtonHeight, IDCANCEL, kButtonAtom, choice.cancelText);

    TState state{&choice, std::nullopt};
    if (choice.items.empty())
        return std::nullopt;
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), owner, DialogProc,
                            reinterpret_cast<LPARAM>(&state));
    return state.result;
}

} // namespace ui
