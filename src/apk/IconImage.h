#pragma once
#include "apk/ZipReader.h"
#include "image/PngDecoder.h"

#include <optional>
#include <string_view>

namespace apk {

// The bitmap (PNG or WebP, not a nine-patch) of the resource that `member` names, in
// the other folders of the same type (res\mipmap-*\NAME.png or .webp), whose larger side
// is nearest to `boxSide`, judged from its header alone; of two as near, the smaller.
// Nothing when there is none.
const TZipReader::TEntry* BestBitmapOfResource(const TZipReader& zip, std::string_view member,
                                               uint32_t boxSide);

} // namespace apk
