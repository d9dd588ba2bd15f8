// The PNG decoder on arbitrary bytes: every failure must be a TPngError, and a
// decoded image must have exactly the stated size.
#include "apk/PngDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<apk::TPngSize> stated = apk::ReadPngSize(data, size);
    try {
        const apk::TImage image = apk::DecodePng(data, size);
        if (!stated || image.width != stated->width || image.height != stated->height ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
            __builtin_trap();
    } catch (const apk::TPngError&) {
    }
    return 0;
}
