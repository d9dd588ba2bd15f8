#pragma once
// QR codes for short texts: byte mode, error correction level M, versions 1 to 5
// (up to 84 bytes), the mask chosen by the standard's penalty score. Enough for a
// phone's camera to read a pairing text from the screen; nothing more is needed.
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "image/PngDecoder.h"

namespace image {

// The longest text a level-M code of version 5 holds in byte mode.
inline constexpr size_t kQrMaxBytes = 84;

class TQrError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TQrCode {
    int version = 0;           // 1..5
    int mask = 0;              // 0..7
    int size = 0;              // modules per side: 17 + 4 * version
    std::vector<uint8_t> dark; // size * size, row by row; 1 = dark module

    bool Dark(int x, int y) const { return dark[static_cast<size_t>(y) * size + x] != 0; }
};

// Encodes `text` (its bytes as they are) in the smallest version that holds it.
// mask -1 chooses the mask with the lowest penalty; 0..7 forces one (tests).
// Throws TQrError for a text longer than kQrMaxBytes.
TQrCode EncodeQr(std::string_view text, int mask = -1);

// The standard's penalty of a finished symbol (the four rules, weights 3, 3, 40, 10).
int QrPenalty(const TQrCode& code);

// The symbol drawn black on white with a quiet zone of four modules, each module
// `scale` pixels square.
TImage DrawQr(const TQrCode& code, int scale);

} // namespace image
