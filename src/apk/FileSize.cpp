#include "apk/FileSize.h"

namespace apk {
namespace {

// units: the value in 1/10^decimals of a unit, already rounded.
std::string FormatFixed(uint64_t units, int decimals, std::string_view thousandsSep,
                        std::string_view decimalSep) {
    uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const std::string whole = std::to_string(units / scale);
    std::string fraction = std::to_string(units % scale);
    fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');

    std::string text;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            text += thousandsSep;
        text += whole[i];
    }
    text += decimalSep;
    text += fraction;
    return text;
}

} // namespace

std::string FormatFileSize(uint64_t bytes, std::string_view thousandsSep,
                           std::string_view decimalSep) {
    // Integer arithmetic throughout: the quotients are exact binary fractions,
    // and a half (256 bytes are 0.25 K) must round up to 0.3, which formatting
    // a double with round-half-even would not do. Splitting off the whole
    // megabytes keeps the products far from overflow for any 64-bit size.
    constexpr uint64_t kKilo = 1024;
    constexpr uint64_t kMega = 1024 * 1024;
    if (bytes <= kMega) {
        const uint64_t tenths = (bytes * 10 + kKilo / 2) / kKilo;
        return FormatFixed(tenths, 1, thousandsSep, decimalSep) + " K";
    }
    const uint64_t hundredths = bytes / kMega * 100 + (bytes % kMega * 100 + kMega / 2) / kMega;
    return FormatFixed(hundredths, 2, thousandsSep, decimalSep) + " M";
}

} // namespace apk
