#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace apk {

// The configuration of a resource value (ResTable_config): locale, density, SDK
// version and the other qualifiers, with Android's rules for which configuration
// matches a device and which of two matching ones serves it better.
struct TResConfig {
    static constexpr size_t StoredSize = 64;

    static constexpr uint8_t OrientationPort = 1;
    static constexpr uint16_t DensityMedium = 160;
    static constexpr uint16_t DensityAny = 0xFFFE;
    static constexpr uint8_t ScreenSizeNormal = 0x02;

    uint16_t mcc = 0, mnc = 0;
    char language[2] = {0, 0};
    char country[2] = {0, 0};
    uint8_t orientation = 0, touchscreen = 0;
    uint16_t density = 0;
    uint8_t keyboard = 0, navigation = 0, inputFlags = 0, inputPad0 = 0;
    uint16_t screenWidth = 0, screenHeight = 0;
    uint16_t sdkVersion = 0, minorVersion = 0;
    uint8_t screenLayout = 0, uiMode = 0;
    uint16_t smallestScreenWidthDp = 0;
    uint16_t screenWidthDp = 0, screenHeightDp = 0;
    char localeScript[4] = {0, 0, 0, 0};
    char localeVariant[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t screenLayout2 = 0, colorMode = 0;
    uint16_t screenConfigPad2 = 0;
    bool localeScriptWasComputed = false;
    char localeNumberingSystem[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    // From the stored form: `bytes` holds `available` bytes starting with the
    // structure's own size field; fields beyond that size (or beyond the
    // available bytes) are zero.
    static TResConfig FromBytes(const uint8_t* bytes, size_t available);

    // The grouped fields as the stored structure overlays them.
    uint32_t Imsi() const { return mcc | (uint32_t(mnc) << 16); }
    uint32_t Locale() const;
    uint32_t ScreenType() const {
        return orientation | (uint32_t(touchscreen) << 8) | (uint32_t(density) << 16);
    }
    uint32_t Input() const {
        return keyboard | (uint32_t(navigation) << 8) | (uint32_t(inputFlags) << 16) |
               (uint32_t(inputPad0) << 24);
    }
    uint32_t ScreenSize() const { return screenWidth | (uint32_t(screenHeight) << 16); }
    uint32_t Version() const { return sdkVersion | (uint32_t(minorVersion) << 16); }
    uint32_t ScreenConfig() const {
        return screenLayout | (uint32_t(uiMode) << 8) | (uint32_t(smallestScreenWidthDp) << 16);
    }
    uint32_t ScreenSizeDp() const { return screenWidthDp | (uint32_t(screenHeightDp) << 16); }
    uint32_t ScreenConfig2() const {
        return screenLayout2 | (uint32_t(colorMode) << 8) | (uint32_t(screenConfigPad2) << 16);
    }

    // Total order used to list distinct configurations; 0 means the same.
    int Compare(const TResConfig& o) const;
    // Whether a resource with this configuration may serve a device with `settings`.
    bool Match(const TResConfig& settings) const;
    // Whether this configuration serves `requested` better than `o` does, both matching.
    bool IsBetterThan(const TResConfig& o, const TResConfig& requested) const;

    // The locale as a BCP 47 tag ("", "de", "zh-CN", "sr-Latn", "es-419", ...).
    std::string Bcp47Locale() const;
    // Sets the locale from such a tag; the script, when the tag has none, is the
    // likely one (marked as computed).
    void SetBcp47Locale(const std::string& tag);
    void ClearLocale();

  private:
    bool IsLocaleBetterThan(const TResConfig& o, const TResConfig& requested) const;
};

// The make-believe device aapt's badging dump resolves names on: en-US, portrait, a
// normal screen of 320 x 480 dp, a very recent Android, at the given density. The
// window's badging and the thumbnails resolve names as the dump does.
TResConfig AaptDumpDevice(uint16_t density);

} // namespace apk
