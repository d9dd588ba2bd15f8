#pragma once
#include "apk/IconBudget.h"
#include "apk/ZipReader.h"
#include "image/PngDecoder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace apk {

// The screen density (dpi) at which a launcher icon, 48 dp, is boxSide pixels:
// a 72-pixel box is the icon of a 240-dpi screen.
uint32_t IconDensityForBox(uint32_t boxSide);

// Which of aapt's application-icon-<density> members (by density) to show at
// `density`: the one of that density or the nearest above it, else the nearest
// below, else the any-density one (65534, 65535), else `applicationIcon` (the
// application line's, possibly empty).
std::string ChooseIconMember(const std::map<uint32_t, std::string>& iconsByDensity,
                             std::string_view applicationIcon, uint32_t density);

// What the icon step shows, and why not when it shows nothing.
enum class TIconProblem {
    None,       // shown, or the package has no icon we can show: the placeholder stays
    Damaged,    // the member named is missing or damaged
    TooLarge,   // above image::kMaxIconSide on a side, refused before it was decoded
    TooComplex, // a drawing past its budget (TIconLimits), with no bitmap of it
    Cancelled,  // the caller's goOn said no: nothing to show
};
struct TPackageIcon {
    std::optional<image::TImage> image; // at most boxSide x boxSide
    TIconProblem problem = TIconProblem::None;
};

// The icon `member` (as ChooseIconMember gave it) as the window's box shows it:
// - adaptive icons and vector drawables drawn at boxSide x boxSide, references
//   resolved at `density`; when that fails, silently the best bitmap of the same
//   resource, and with none, nothing;
// - a PNG or WebP bitmap at its own size, scaled down to fit when larger than the box.
// A drawing is held to `limits` (its paths, commands, gradient stops and work) and
// asks `goOn` between its steps; past a limit the bitmap of the same resource is
// shown if there is one, else the problem is TooComplex.
// Never throws: the package stays readable whatever its icon is.
TPackageIcon LoadPackageIcon(const TZipReader& zip, std::string_view member, uint32_t boxSide,
                             uint32_t density, const TIconLimits& limits = {},
                             const std::function<bool()>& goOn = {});

// The same, for the package at `path`; a package our ZIP reader cannot open counts
// as a damaged icon.
TPackageIcon LoadPackageIcon(const std::string& path, std::string_view member, uint32_t boxSide,
                             uint32_t density, const TIconLimits& limits = {},
                             const std::function<bool()>& goOn = {});

} // namespace apk
