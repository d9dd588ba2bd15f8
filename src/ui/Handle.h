#pragma once
// Small scoped owners for Win32 handles: each knows which value means "none"
// (NULL for most, INVALID_HANDLE_VALUE for files) and how to release it.
#include <windows.h>

#include <utility>

namespace ui {

template <typename T, auto Release, T None = T{}>
class TUnique {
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
    explicit operator bool() const { return FValue != None; }
    T* Put() {
        Reset();
        return &FValue;
    }
    T Detach() { return std::exchange(FValue, None); }
    void Reset(T value = None) {
        if (FValue != None)
            Release(FValue);
        FValue = value;
    }

private:
    T FValue = None;
};

namespace detail {
inline void CloseHandleFn(HANDLE h) { ::CloseHandle(h); }
inline void RegCloseKeyFn(HKEY h) { ::RegCloseKey(h); }
inline void DeleteObjectFn(HGDIOBJ h) { ::DeleteObject(h); }
inline void DestroyIconFn(HICON h) { ::DestroyIcon(h); }
inline void FreeLibraryFn(HMODULE h) { ::FreeLibrary(h); }
} // namespace detail

using THandle = TUnique<HANDLE, detail::CloseHandleFn>;                                    // NULL = none
using TFileHandle = TUnique<HANDLE, detail::CloseHandleFn, INVALID_HANDLE_VALUE>;          // files
using TRegKey = TUnique<HKEY, detail::RegCloseKeyFn>;
using TGdiObject = TUnique<HGDIOBJ, detail::DeleteObjectFn>;
using TFont = TUnique<HFONT, detail::DeleteObjectFn>;
using TBrush = TUnique<HBRUSH, detail::DeleteObjectFn>;
using TBitmap = TUnique<HBITMAP, detail::DeleteObjectFn>;
using TIcon = TUnique<HICON, detail::DestroyIconFn>;
using TModule = TUnique<HMODULE, detail::FreeLibraryFn>;

} // namespace ui
