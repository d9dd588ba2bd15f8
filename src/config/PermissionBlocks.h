#pragma once
#include "base/Color.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// One append to the permission box and the character format to set at the
// insertion point before it. The box appends text as a line: it adds one CR LF
// after it, so text holds only the line breaks inside it.
struct TTextRun {
    std::string text; // UTF-8, lines inside separated by CR LF
    int pointSize = 9;
    std::optional<uint32_t> colorRgb; // 0xRRGGBB; nullopt = automatic (window-text) colour
    bool bold = false;    // with setStyle: bold on or off, italic/underline/strikeout off
    std::string face;     // font face name
    bool setStyle = true; // false leaves the style as it stands at the insertion point
    bool operator==(const TTextRun&) const = default;
};

inline constexpr base::TRgb kColorGreen = base::kRgbGreen;   // level "0" and anything else
inline constexpr base::TRgb kColorMaroon = base::kRgbMaroon; // level "1"
inline constexpr base::TRgb kColorRed = base::kRgbRed;       // level "2"
inline constexpr std::string_view kPermissionFace = "宋体";
inline constexpr std::size_t kSeparatorLength = 37;

// The title colour of a catalogue "Level" value (compared exactly).
uint32_t LevelColor(std::string_view level);

// The blocks of the permission box, in the order of names: for each name whose
// catalogue section has a non-empty Title, two appends: the title, and then
// the description with the separator and the two empty lines. read(section, key) gives a
// catalogue value ("" when missing).
std::vector<TTextRun> BuildPermissionBlocks(
    const std::vector<std::string>& names,
    const std::function<std::string(std::string_view section, std::string_view key)>& read);

} // namespace config
