#pragma once
// How the permission box draws a catalogue entry: the title's colour for its
// level, the face, and the length of the line of dashes under each entry.
#include "base/Color.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace config {

inline constexpr base::TRgb kColorGreen = base::kRgbGreen;   // level "0" and anything else
inline constexpr base::TRgb kColorMaroon = base::kRgbMaroon; // level "1"
inline constexpr base::TRgb kColorRed = base::kRgbRed;       // level "2"
inline constexpr std::string_view kPermissionFace = "宋体";
inline constexpr std::size_t kSeparatorLength = 37;

// The title colour of a catalogue "Level" value (compared exactly).
uint32_t LevelColor(std::string_view level);

} // namespace config
