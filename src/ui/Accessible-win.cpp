// What a screen reader is told of a control whose own text does not say what it
// is (a read-only field beside its label, a picture): the system's accessible
// object for the control, with the name (and for fields and pictures the role
// and value) given by the program.
#include "ui/Accessible.h"

#include "base/win/Win.h"

#include <oleacc.h>

#include <utility>

namespace ui {
namespace {

// Only the control itself takes the program's answers; any child id goes to the system's object.
bool IsSelf(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The text is converted to a wide string and given as a BSTR with an explicit length; the caller
// frees it.
HRESULT GiveText(const std::string& text, BSTR* out) {
    if (!out)
        return E_POINTER;
    const std::wstring wide = win::Wide(text);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Wraps the system's accessible object and owns the one reference passed in, which the destructor
// releases.
class TNamedAccessible final : public IAccessible {
  public:
    // info is a copy, so the wrapper keeps its name function even if the caller's structure
    // changes later.
    TNamedAccessible(IAccessible* inner, HWND hwnd, TAccessibleInfo info)
        : FInner(inner), FHwnd(hwnd), FInfo(std::move(info)) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        // These three interfaces must come from the wrapper, or a reader would reach the system's
        // getters and skip the overrides.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // Anything else the system's object offers (IEnumVARIANT, IOleWindow...).
        return FInner->QueryInterface(iid, out);
    }
    // The count starts at 1 (FRefs) for AccessibleProc, which drops it after LresultFromObject has
    // taken its own reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&FRefs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&FRefs);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        // IDispatch passes straight through to the system's object.
        return FInner->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override {
        return FInner->GetTypeInfo(i, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        return FInner->GetIDsOfNames(iid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                     UINT* arg) override {
        return FInner->Invoke(id, iid, lcid, flags, params, result, excep, arg);
    }

    // IAccessible: ours where the program knows better, the system's otherwise.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        // An empty name function keeps the system's name.
        if (!IsSelf(child) || !FInfo.name)
            return FInner->get_accName(child, name);
        // The program's window may be gone while a reader still holds this object.
        if (!IsWindow(FHwnd))
            return RPC_E_DISCONNECTED;
        return GiveText(FInfo.name(), name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (!IsSelf(child) || !FInfo.valueIsText)
            return FInner->get_accValue(child, value);
        if (!IsWindow(FHwnd))
            return RPC_E_DISCONNECTED;
        // The buffer holds n characters plus the terminator. GetWindowTextW returns the count it
        // copied, and the resize trims to that count if the text shrank between the two calls.
        const int n = GetWindowTextLengthW(FHwnd);
        std::wstring text(static_cast<size_t>(n) + 1, L'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(FHwnd, text.data(), n + 1)));
        return GiveText(win::Narrow(text), value);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        // A role of 0 leaves the role to the system.
        if (!IsSelf(child) || FInfo.role == 0)
            return FInner->get_accRole(child, role);
        if (!role)
            return E_POINTER;
        role->vt = VT_I4;
        role->lVal = FInfo.role;
        return S_OK;
    }
    // From here on, every call is answered by the system's object unchanged.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return FInner->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        return FInner->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        return FInner->get_accChild(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return FInner->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return FInner->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
        return FInner->get_accHelp(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return FInner->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
        return FInner->get_accKeyboardShortcut(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
        return FInner->get_accFocus(child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return FInner->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
        return FInner->get_accDefaultAction(child, text);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        return FInner->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT child) override {
        return FInner->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG dir, VARIANT start, VARIANT* end) override {
        return FInner->accNavigate(dir, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
        return FInner->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return FInner->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return FInner->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return FInner->put_accValue(child, value);
    }

  private:
    // Private so that only Release can delete the wrapper.
    ~TNamedAccessible() { FInner->Release(); }
    IAccessible* FInner;
    HWND FHwnd;
    TAccessibleInfo FInfo;
    LONG FRefs = 1;
};

// data is the caller's TAccessibleInfo pointer, as AttachAccessibleInfo registered it.
LRESULT CALLBACK AccessibleProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                DWORD_PTR data) {
    // OBJID_CLIENT is negative, so both sides are compared as 32-bit LONG values, whatever the
    // upper half of lParam holds.
    if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == static_cast<LONG>(OBJID_CLIENT)) {
        const auto* info = reinterpret_cast<const TAccessibleInfo*>(data);
        IAccessible* inner = nullptr;
        if (SUCCEEDED(CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&inner))) &&
            inner) {
            // A wrapper is made for each request, each with its own copy of the info.
            auto* named = new TNamedAccessible(inner, hwnd, *info);
            const LRESULT result = LresultFromObject(__uuidof(IAccessible), wp, named);
            // If the system's object cannot be made, the message falls through to the default
            // handling below.
            named->Release();
            return result;
        }
    }
    // WM_NCDESTROY is the window's last message, so the subclass is removed there and never
    // outlives the window.
    if (msg == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, AccessibleProc, kAccessibleSubclassId);
    return DefSubclassProc(hwnd, msg, wp, lp);
}

} // namespace

void AttachAccessibleInfo(HWND hwnd, const TAccessibleInfo* info) {
    // Removing first makes a nullptr call a plain detach; a non-null info then replaces any
    // earlier one.
    RemoveWindowSubclass(hwnd, AccessibleProc, kAccessibleSubclassId);
    if (info)
        SetWindowSubclass(hwnd, AccessibleProc, kAccessibleSubclassId,
                          reinterpret_cast<DWORD_PTR>(info));
}

} // namespace ui
