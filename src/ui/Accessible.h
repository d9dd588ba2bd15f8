#pragma once
// The name, role and value a screen reader is given for a control, where the
// control's own text does not say what it is (Accessible-win.cpp).
#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <string>

namespace ui {

struct TAccessibleInfo {
    // Asked each time a reader asks, so it follows what the window shows; empty:
    // the system's name (the control's text).
    std::function<std::string()> name;
    LONG role = 0;            // ROLE_SYSTEM_*; 0: the system's
    bool valueIsText = false; // the control's text is its value (a read-only field)
};

inline constexpr UINT_PTR kAccessibleSubclassId = 2;

// Answers WM_GETOBJECT for the window's client with info; info (owned by the
// caller) must outlive the window or be detached with nullptr first.
void AttachAccessibleInfo(HWND hwnd, const TAccessibleInfo* info);

} // namespace ui
