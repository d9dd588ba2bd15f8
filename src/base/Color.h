#pragma once
// The named colours of the program, as 0xRRGGBB, defined once: the permission
// titles (by level), the link labels and the status row all take them from here.
#include <cstdint>

namespace base {

using TRgb = uint32_t; // 0xRRGGBB

inline constexpr TRgb kRgbBlack = 0x000000;
inline constexpr TRgb kRgbMaroon = 0x800000;
inline constexpr TRgb kRgbGreen = 0x008000;
inline constexpr TRgb kRgbRed = 0xFF0000;

} // namespace base
