#pragma once
// The window: created from a form description and a layout table, one message
// switch whose cases call small virtual handlers, failures in any handler shown
// by the application's error box.
#include "ui/Controls.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ui {

// Controls are numbered by their row in the layout table, from this number on.
inline constexpr int kFirstControlId = 1000;

struct TFormDef {
    const char* className;
    const char* caption;
    int left, top, width, height; // outer size at 96 dpi
    TFontDef font;
    int iconId;
};

class TForm {
  public:
    TForm();
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // Makes the window and its controls, then runs FormCreate.
    void Create(const TFormDef& def, std::span<const TControlDef> controls);
    // Runs FormShow and makes the window visible (once).
    void Show();
    HWND Handle() const { return FHwnd; }
    int Dpi() const { return FDpi; }
    int Scale(int value) const { return MulDiv(value, FDpi, 96); }
    const TFontDef& FontDef() const { return FDef.font; }

    TControl* Find(const std::string& name) const;
    // The control of that name when it is a T; null when there is none or it is another kind.
    template <typename T> T* FindAs(const std::string& name) const {
        return dynamic_cast<T*>(Find(name));
    }
    TControl* FindByHandle(HWND hwnd) const;
    const std::vector<std::unique_ptr<TControl>>& Controls() const { return FControls; }

    // Called by controls: focus wanted before the window is visible is given when it shows.
    void RequestFocus(TControl& control);
    // The button Enter presses, as a dialog's default button; a focused button or
    // link takes Enter itself. Null: Enter presses nothing.
    void SetDefaultButton(TControl* button);
    // Called by timers: WM_TIMER goes to the timer of the form with that id.
    void AddTimer(TTimer& timer);
    void RemoveTimer(TTimer& timer);

    // Files dropped on the window (after DragAcceptFiles); the handler owns the drop.
    std::function<void(HDROP)> OnDropFiles;
    void Dispatch(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, bool& handled);

  protected:
    virtual void FormCreate() {}
    virtual void FormShow() {}
    virtual void FormResize() {}
    virtual void FormClose() {}
    // False defers a close (close box, Alt+F4) until CloseDeferred() is called.
    virtual bool CanCloseNow() { return true; }
    // Messages the form does not handle itself; return true when handled.
    virtual bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

    void OuterSize(int& width, int& height) const;
    void SetOuterSize(int width, int height);
    void Relayout();

  private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    void CreateControls(std::span<const TControlDef> defs);

    TFormDef FDef{};
    HWND FHwnd = nullptr;
    int FDpi = 96;
    bool FShown = false;
    // The control that has, or gets back, the focus when the window is active.
    TControl* FActiveControl = nullptr;
    TControl* FDefaultButton = nullptr;
    std::vector<std::unique_ptr<TControl>> FControls;
    std::vector<TTimer*> FTimers;
    win::TIcon FIconBig, FIconSmall;
};

} // namespace ui
