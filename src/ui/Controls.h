#pragma once
// The controls of the window, each created from one row of a layout table.
// Positions and sizes in the table are pixels at 96 dpi; the form scales them.
#include "base/Color.h"
#include "base/win/Handle.h"
#include "ui/Accessible.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// Colours as the window description gives them: an RGB value, or a system colour
// (high bit set, low byte the COLOR_* index), like the VCL's TColor.
// Plain colours are stored as COLORREF (0x00BBGGRR).
using TColor = uint32_t;
constexpr TColor FromRgb(base::TRgb rgb) {
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clBlack = FromRgb(base::kRgbBlack);
inline constexpr TColor clMaroon = FromRgb(base::kRgbMaroon);
inline constexpr TColor clGreen = FromRgb(base::kRgbGreen);
inline constexpr TColor clRed = FromRgb(base::kRgbRed);
static_assert(clMaroon == 0x000080 && clRed == 0x0000FF);
COLORREF ColorToRgb(TColor color);

// LinkLabel: a label that acts as a link: the colour of its font at rest, its
// hover colour and the hand cursor while the mouse is over it, its OnClick the action.
enum class TControlKind {
    Panel,
    GroupBox,
    Image,
    Button,
    Label,
    LinkLabel,
    Edit,
    RichEdit,
    CheckBox,
    ListView
};

struct TFontDef {
    const char* face = nullptr; // nullptr: the form's font
    int height = 0;             // character height in pixels at 96 dpi
    TColor color = clWindowText;
    BYTE charset = DEFAULT_CHARSET;
    bool bold = false;
};

struct TControlDef {
    const char* name;
    TControlKind kind;
    const char* parent; // nullptr: the form itself
    int left, top, width, height;
    const char* text;
    TFontDef font;
    bool visible;
    int tabOrder;                     // among siblings; -1 when the control takes no focus
    int pictureId = 0;                // images: icon resource drawn in the control
    bool stretch = false;             // images: the picture fills the control
    TColor hoverColor = clWindowText; // link labels: the font colour under the mouse
};

class TForm;

// The base of every control. Most kinds need nothing beyond it (panels, buttons,
// edits); the kinds that behave differently are the subclasses below, made by
// MakeControl from the kind in the layout table.
class TControl {
  public:
    TControl(TForm& form, const TControlDef& def, TControl* parent);
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return FName; }
    const TControlDef& Def() const { return FDef; }
    HWND Handle() const { return FHwnd; }
    TControl* Parent() const { return FParent; }
    TControlKind Kind() const { return FDef.kind; }

    std::string Text() const;
    void SetText(const std::string& text);
    bool Visible() const;
    void SetVisible(bool visible);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    TColor FontColor() const { return FFontColor; }
    // Takes effect at once: the control repaints before this returns.
    void SetFontColor(TColor color);
    void SetFocus();
    bool Focused() const;
    // The tooltip shown when the mouse rests on the control ("" for none); its
    // lines break where the text does.
    void SetHint(const std::string& text);
    // The tooltip's text as the tooltip control holds it.
    std::string Hint() const;
    // What a screen reader is told of the control (see ui/Accessible.h).
    void SetAccessible(TAccessibleInfo info);

    std::function<void()> OnClick;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

    // Used by the form.
    // id: the control's number (GetDlgCtrlID), so tools outside the program can find it.
    void CreateWindowIn(HWND parentHwnd, int dpi, int id);
    void ApplyLayout(int dpi);
    virtual void HandleCommand(WORD code);
    // A WM_NOTIFY the control sent to its parent; true when it answered it.
    virtual bool HandleNotify(const NMHDR&, LRESULT&) { return false; }
    // False: the control paints its own colours (WM_CTLCOLOR* is not for it).
    virtual bool HandleCtlColor(HDC dc, LRESULT& brush);

  protected:
    // Replaces the control's window by a new one of the same kind, place, number,
    // font, visibility and tab position (the old content goes with the old window).
    void Recreate();
    virtual void AfterCreate() {}
    // Kinds that see their own messages (through a window subclass) say so here and
    // handle them in ControlMessage; true when it answered the message itself.
    virtual bool WantsOwnMessages() const { return false; }
    virtual bool ControlMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    // The steps of ApplyLayout and SetText/SetVisible that some kinds add to.
    virtual void ApplyFont(int dpi);
    virtual void AfterLayout() {}
    virtual void AfterTextChange() {}
    virtual void AfterShow() {}

    TForm& FForm;
    TControlDef FDef;
    std::string FName;
    TControl* FParent;
    HWND FHwnd = nullptr;
    win::TFont FFont;
    TColor FFontColor;
    int FDpi = 96;
    HWND FTip = nullptr; // owned by the form's window, which destroys it
    std::wstring FHint;
    std::unique_ptr<TAccessibleInfo> FAccessible;

    static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
};

// Makes the control of the kind that `def` names.
std::unique_ptr<TControl> MakeControl(TForm& form, const TControlDef& def, TControl* parent);

// A group box: passes its children's reports on to the form and paints its inside.
class TGroupBox : public TControl {
  public:
    using TControl::TControl;

  private:
    bool WantsOwnMessages() const override { return true; }
    bool ControlMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

// A static text that sizes itself to its text, as the VCL's auto-sized labels do, so a
// longer status message or a taller font is never clipped; the top-left stays.
// It reports clicks and the mouse coming and going.
class TLabel : public TControl {
  public:
    using TControl::TControl;

  protected:
    bool WantsOwnMessages() const override { return true; }
    bool ControlMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    virtual void MouseEntered();
    virtual void MouseLeft();

  private:
    void AfterLayout() override { FitLabel(); }
    void AfterTextChange() override;
    void AfterShow() override;
    void FitLabel();
    // A label that is a tab stop acts on the keyboard as a button: Space (and
    // Enter, through the form's default) clicks it, and it shows the focus.
    bool KeyboardMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    bool FMouseInside = false;
};

// A label that is a link: its hover colour and the hand cursor while the mouse is
// over it, its own font colour again when the mouse leaves; OnClick is its action.
class TLinkLabel : public TLabel {
  public:
    using TLabel::TLabel;

  private:
    void MouseEntered() override;
    void MouseLeft() override;
};

// A picture box: an icon resource (stretched or not) or a decoded RGBA image drawn
// at its own size from the top-left corner, cut at the control's edges.
class TImage : public TControl {
  public:
    using TControl::TControl;
    void SetPixels(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
    // Back to the picture of the layout (the placeholder).
    void ShowPicture();
    // The pixels now shown (0xAARRGGBB), for tests that read the picture back.
    std::optional<uint32_t> PixelAt(int x, int y) const;
    void Paint(HDC dc);

  private:
    void AfterCreate() override;
    void ApplyFont(int) override {} // a picture has no text
    win::TIcon FIcon;
    uint32_t FWidth = 0, FHeight = 0;
    std::vector<uint32_t> FBgra; // blended over the box's background
};

class TCheckBox : public TControl {
  public:
    using TControl::TControl;
    bool Checked() const { return FChecked; }
    // Like the VCL: the click handler runs whenever the state really changes.
    void SetChecked(bool checked);
    void HandleCommand(WORD code) override;

  private:
    void AfterCreate() override;
    bool FChecked = true;
};

// The rich-text box of the permission descriptions.
// Replaces a RichEdit control's whole content with an RTF document in one
// EM_STREAMIN.
void StreamInRtf(HWND richEdit, const std::string& rtf);

class TRichEdit : public TControl {
  public:
    using TControl::TControl;
    void Clear();
    // Replaces the whole content with an RTF document, in one pass.
    void SetRtf(const std::string& rtf);
    std::string AllText() const;
    bool HandleCtlColor(HDC, LRESULT&) override { return false; }

  private:
    void AfterCreate() override;
    // Tab leaves the box for the next control, as in every other field: the box
    // holds descriptions, never tabs, and must not trap the keyboard.
    bool WantsOwnMessages() const override { return true; }
    bool ControlMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

// A list of rows in columns, one row chosen at a time, each row with a picture
// in its first column (the list's icon size, from RGBA pixels).
class TListView : public TControl {
  public:
    using TControl::TControl;
    ~TListView() override;
    struct TColumn {
        const char* title;
        int width; // pixels at 96 dpi
    };
    void SetColumns(const std::vector<TColumn>& columns);
    // The icons' side in pixels at the window's dpi.
    int IconSide() const;
    void Clear();
    int RowCount() const;
    // A new row at the end; its index.
    int AddRow(const std::vector<std::string>& cells);
    void SetCell(int row, int column, const std::string& text);
    std::string Cell(int row, int column) const;
    // The row's picture: width x height RGBA pixels, at most IconSide() on a side,
    // centred; an empty vector takes it away.
    void SetRowIcon(int row, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
    bool RowHasIcon(int row) const;
    int Selected() const; // -1: none
    void Select(int row);
    // The user (or Select) chose another row.
    std::function<void(int)> OnSelect;
    bool HandleNotify(const NMHDR& header, LRESULT& result) override;

  private:
    void AfterCreate() override;
    void AfterLayout() override;
    std::vector<TColumn> FColumns;
    HIMAGELIST FImages = nullptr;
    std::vector<int> FRowImage; // the image list's index of each row's picture, -1: none
};

class TTimer {
  public:
    TTimer(TForm& form, UINT_PTR id);
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    ~TTimer();
    bool Enabled() const { return FEnabled; }
    // Enabling a running timer keeps its rhythm; it does not restart the interval.
    void SetEnabled(bool enabled);
    UINT Interval() const { return FInterval; }
    void SetInterval(UINT ms);
    UINT_PTR Id() const { return FId; }
    std::function<void()> OnTimer;

  private:
    TForm& FForm;
    UINT_PTR FId;
    UINT FInterval = 1000;
    bool FEnabled = false;
};

class TOpenDialog {
  public:
    std::string Title;
    std::string FilterName;
    std::string FilterPattern;
    // Several files may be chosen at once (in one folder).
    bool MultiSelect = false;
    std::string FileName;               // the first file chosen
    std::vector<std::string> FileNames; // every file chosen, full paths
    // Shows the dialog; false when the user cancels.
    bool Execute(HWND owner);
    // Tests answer the dialog instead of a user: nullopt cancels. The files hook,
    // when set, answers with several files and comes first.
    static void SetHook(std::function<std::optional<std::string>()> hook);
    static void SetFilesHook(std::function<std::optional<std::vector<std::string>>()> hook);
};

} // namespace ui
