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

// Decodes an icon bitmap, PNG or WebP by its signature (anything else goes to the PNG
// decoder, which refuses it); a side above kMaxIconSide is refused from the header,
// before the image is allocated. Throws the decoders' errors.
TImage DecodeIconBitmap(const uint8_t* data, size_t size);

// The bitmap (PNG or WebP, not a nine-patch) of the resource that `member` names, in
// the other folders of the same type (res\mipmap-*\NAME.png or .webp), whose larger side
// is nearest to `boxSide`, judged from its header alone; of two as near, the smaller.
// Nothing when there is none.
const TZipReader::TEntry* BestBitmapOfResource(const TZipReader& zip, std::string_view member,
                                               uint32_t boxSide);

} // namespace apk
