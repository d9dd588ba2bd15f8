#pragma once
#include "image/PngDecoder.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace image {

// The decoder's failures; what() is the message the user sees.
class TWebpError : public base::TDataError { // any defect without a class of its own
  public:
    using base::TDataError::TDataError;
};
class TWebpInvalidHeader : public TWebpError { // not a RIFF/WEBP file (also an empty input)
  public:
    TWebpInvalidHeader();
};
class TWebpUnexpectedEnd : public TWebpError { // the data ends before the image does
  public:
    TWebpUnexpectedEnd();
};
class TWebpUnsupported : public TWebpError { // a valid file of a kind we do not show
  public:
    explicit TWebpUnsupported(const std::string& what);
};
class TWebpTooLarge : public TWebpError { // beyond MaxWebpSide or MaxWebpBytes, so never allocated
  public:
    TWebpTooLarge(uint32_t width, uint32_t height);
};

constexpr uint32_t MaxWebpSide = 16383;        // the format's own limit (14-bit sizes)
constexpr uint64_t MaxWebpBytes = MaxPngBytes; // of the decoded RGBA image, as for PNG

// Decodes a still WebP image (lossy VP8 with or without an ALPH alpha chunk, or lossless
// VP8L, plain or inside VP8X) into RGBA. Lossy images are converted to RGB with the same
// chroma upsampling as libwebp's default. Throws TWebpError.
TImage DecodeWebp(const uint8_t* data, size_t size);

// The size that the file states: the VP8X canvas, or else the VP8/VP8L frame header;
// nothing when the data does not start that way.
struct TWebpSize {
    uint32_t width = 0, height = 0;
};
std::optional<TWebpSize> ReadWebpSize(const uint8_t* data, size_t size);

// "RIFF", four size bytes, "WEBP".
bool HasWebpSignature(const uint8_t* data, size_t size);

} // namespace image
