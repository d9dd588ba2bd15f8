#pragma once
// A dialog described in dialog units in memory, for DialogBoxIndirectParamW:
// Windows lays it out from its font, so it grows with the screen's DPI as the main
// window does, and the keyboard (Tab, Enter, Esc, arrows) works as in every other
// dialog.
#include "base/win/Win.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// The system's control classes, by atom.
inline constexpr uint16_t kButtonAtom = 0x0080, kEditAtom = 0x0081, kStaticAtom = 0x0082,
                          kListBoxAtom = 0x0083;

class TDialogTemplate {
  public:
    // A modal, centred dialog of cx × cy with a caption and a close box, in 9-point
    // MS Shell Dlg.
    TDialogTemplate(short cx, short cy, const std::string& title) {
        Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
        Dword(0); // extended style
        Word(0);  // item count, set by Get
        for (short v : {short(0), short(0), cx, cy})
            Word(static_cast<uint16_t>(v));
        Word(0); // no menu
        Word(0); // the standard dialog class
        Text(title);
        Word(9);
        Text("MS Shell Dlg");
    }

    // One control, visible, of a system class.
    void Item(DWORD style, short x, short y, short cx, short cy, int id, uint16_t classAtom,
              const std::string& text) {
        if (FWords.size() % 2 != 0)
            Word(0); // each item starts on a DWORD
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0); // extended style
        for (short v : {x, y, cx, cy})
            Word(static_cast<uint16_t>(v));
        Word(static_cast<uint16_t>(id));
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0); // no creation data
        ++FItems;
    }

    const DLGTEMPLATE* Get() {
        FWords[4] = FItems;
        return reinterpret_cast<const DLGTEMPLATE*>(FWords.data());
    }

  private:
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

    std::vector<uint16_t> FWords;
    uint16_t FItems = 0;
};

} // namespace ui
