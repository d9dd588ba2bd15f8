#pragma once
// Small scoped owners for Win32 handles: each knows which value means "none"
// (NULL for most, INVALID_HANDLE_VALUE for files) and how to release it.
#include <windows.h>

#include <shellapi.h>

#include <utility>

namespace win {

// Traits give the "none" value and the release call of one kind of handle.
template <typename T, auto Release> struct TNullTraits {
    static T None() { return T{}; }
    static void Close(T value) { Release(value); }
};

template <typename T, typename Traits> class TUnique {
    static T NoneValue() { return Traits::None(); }

  public:
    TUnique() = default;
    explicit TUnique(T value) : FValue(value) {}
    TUnique(const TUnique&) = delete;
    TUnique& operator=(const TUnique&) = delete;
    TUnique(TUnique&& other) noexcept : FValue(other.Detach()) {}
    TUnique& operator=(TUnique&& other) noexcept {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    ~TUnique() { Reset(); }

    T Get() const { return FValue; }
    explicit operator bool() const { return FValue != NoneValue(); }
    T* Put() {
        Reset();
        return &FValue;
    }
    T Detach() { return std::exchange(FValue, NoneValue()); }
    void Reset() { Reset(NoneValue()); }
    void Reset(T value) {
        if (FValue != NoneValue())
            Traits::Close(FValue);
        FValue = value;
    }

  private:
    T FValue = NoneValue();
};

namespace detail {
inline void CloseHandleFn(HANDLE h) {
    ::CloseHandle(h);
}
inline void RegCloseKeyFn(HKEY h) {
    ::RegCloseKey(h);
}
inline void DeleteObjectFn(HGDIOBJ h) {
    ::DeleteObject(h);
}
inline void DestroyIconFn(HICON h) {
    ::DestroyIcon(h);
}
inline void FreeLibraryFn(HMODULE h) {
    ::FreeLibrary(h);
}
inline void DragFinishFn(HDROP h) {
    ::DragFinish(h);
}
} // namespace detail

struct TFileTraits {
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { ::CloseHandle(h); }
};

using THandle = TUnique<HANDLE, TNullTraits<HANDLE, detail::CloseHandleFn>>; // NULL = none
using TFileHandle = TUnique<HANDLE, TFileTraits>; // INVALID_HANDLE_VALUE = none
using TRegKey = TUnique<HKEY, TNullTraits<HKEY, detail::RegCloseKeyFn>>;
using TGdiObject = TUnique<HGDIOBJ, TNullTraits<HGDIOBJ, detail::DeleteObjectFn>>;
using TFont = TUnique<HFONT, TNullTraits<HFONT, detail::DeleteObjectFn>>;
using TBrush = TUnique<HBRUSH, TNullTraits<HBRUSH, detail::DeleteObjectFn>>;
using TBitmap = TUnique<HBITMAP, TNullTraits<HBITMAP, detail::DeleteObjectFn>>;
using TIcon = TUnique<HICON, TNullTraits<HICON, detail::DestroyIconFn>>;
using TModule = TUnique<HMODULE, TNullTraits<HMODULE, detail::FreeLibraryFn>>;
using TDrop = TUnique<HDROP, TNullTraits<HDROP, detail::DragFinishFn>>; // a shell drop, finished

} // namespace win
