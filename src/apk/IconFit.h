#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "apk/IconImage.h"
#include "apk/PngDecoder.h"
#include "apk/ZipReader.h"

namespace apk {

// The largest icon side the program decodes: a bigger image is refused from its
// header, before anything is allocated (a 4096 x 4096 image takes 64 MiB).
inline constexpr uint32_t kMaxIconSide = 4096;

// The image scaled down to fit a boxSide x boxSide box, keeping its proportions
// (each side at least one pixel). Each output pixel is the average of the area
// of the image it covers, weighted by alpha, so transparent pixels do not darken
// edges. An image that already fits is returned as it is.
TImage FitIntoBox(TImage image, uint32_t boxSide);

// The package's icon (LoadIconImage, PNGs up to kMaxIconSide) at the size the
// box shows; the decoded image does not outlive the call.
std::optional<TImage> LoadIconForBox(const TZipReader& zip, std::string_view member,
                                     uint32_t boxSide);

} // namespace apk
