#pragma once
#include "apk/PngDecoder.h"
#include "apk/ZipReader.h"

#include <optional>
#include <string_view>

namespace apk {

// The icon image of a package. `member` is the icon path as the badging line names
// it, with "\" as separator.
// - Not in the archive (or an empty name): throws TPngInvalidHeader, as for an empty image.
// - A PNG: decoded; a damaged one throws its TPngError.
// - Another form (adaptive-icon XML, WebP): the PNG of the same resource name in the
//   other folders of the same type (res\mipmap-*\NAME.png), the one nearest to 72 px;
//   nothing when there is none.
std::optional<TImage> LoadIconImage(const TZipReader& zip, std::string_view member);

} // namespace apk
