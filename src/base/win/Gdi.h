#pragma once
// Scopes for device contexts and the objects selected into them: what a paint
// or measuring step borrows is given back however the step ends.
#include <windows.h>

#include <cstdint>

namespace win {

// A 32-bit top-down DIB section (BGRA, the first row at the top) of width × height,
// its pixels at *bits; nullptr when the system refuses it.
inline HBITMAP MakeTopDownDib(LONG width, LONG height, std::uint8_t** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (bitmap && !pixels) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    *bits = static_cast<std::uint8_t*>(pixels);
    return bitmap;
}

// The client-area device context of a window (GetDC), released at the end.
class TWindowDC {
  public:
    explicit TWindowDC(HWND hwnd) : FHwnd(hwnd), FDc(GetDC(hwnd)) {}
    ~TWindowDC() {
        if (FDc)
            ReleaseDC(FHwnd, FDc);
    }
    TWindowDC(const TWindowDC&) = delete;
    TWindowDC& operator=(const TWindowDC&) = delete;
    HDC Get() const { return FDc; }

  private:
    HWND FHwnd;
    HDC FDc;
};

// Selects an object into a device context and puts the former one back at the end.
class TSelectObject {
  public:
    TSelectObject(HDC dc, HGDIOBJ object) : FDc(dc), FOld(SelectObject(dc, object)) {}
    ~TSelectObject() {
        if (FOld && FOld != HGDI_ERROR)
            SelectObject(FDc, FOld);
    }
    TSelectObject(const TSelectObject&) = delete;
    TSelectObject& operator=(const TSelectObject&) = delete;

  private:
    HDC FDc;
    HGDIOBJ FOld;
};

} // namespace win
