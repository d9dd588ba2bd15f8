#pragma once
#include "base/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace image {

// An image as 8-bit RGBA, rows top to bottom, no padding.
struct TImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The decoder's failures; what() is the message the user sees.
class TPngError : public base::TDataError { // any defect without a class of its own
  public:
    using base::TDataError::TDataError;
};
class TPngInvalidHeader : public TPngError { // no PNG signature (also an empty input)
  public:
    TPngInvalidHeader();
};
class TPngUnexpectedEnd : public TPngError { // the data ends before the image does
  public:
    TPngUnexpectedEnd();
};
class TPngInvalidCrc : public TPngError { // a chunk's CRC does not match
  public:
    TPngInvalidCrc();
};
class TPngNoImageData : public TPngError { // no IDAT chunk
  public:
    TPngNoImageData();
};
class TPngTooLarge : public TPngError { // beyond the side limit, so never allocated
  public:
    TPngTooLarge(uint32_t width, uint32_t height, uint32_t maxSide);
};

constexpr uint32_t MaxPngSide = 8192;
constexpr uint64_t MaxPngBytes = 256ull * 1024 * 1024; // of the decoded RGBA image

// Decodes a PNG image of any colour type, bit depth and interlace method into RGBA
// (16-bit samples keep their high byte; tRNS becomes alpha). Throws TPngError;
// an image wider or taller than maxSide (at most MaxPngSide) is refused from its
// header, before anything is allocated for it.
TImage DecodePng(const uint8_t* data, size_t size, uint32_t maxSide = MaxPngSide);

// The size that the image header states, read from the signature and an intact
// IHDR chunk only; nothing when the data does not start that way.
struct TPngSize {
    uint32_t width = 0, height = 0;
};
std::optional<TPngSize> ReadPngSize(const uint8_t* data, size_t size);

bool HasPngSignature(const uint8_t* data, size_t size);

} // namespace image
