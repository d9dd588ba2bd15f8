#include "apk/ResConfig.h"
#include "base/ByteOrder.h"

#include "apk/ByteSource.h"
#include "apk/LocaleData.h"
#include "base/Text.h"

#include <cstring>

namespace apk {
namespace {

constexpr uint8_t MaskKeysHidden = 0x03;
constexpr uint8_t KeysHiddenNo = 1;
constexpr uint8_t KeysHiddenSoft = 3;
constexpr uint8_t MaskNavHidden = 0x0C;
constexpr uint8_t MaskScreenSize = 0x0F;
constexpr uint8_t MaskScreenLong = 0x30;
constexpr uint8_t MaskLayoutDir = 0xC0;
constexpr uint8_t MaskUiModeType = 0x0F;
constexpr uint8_t MaskUiModeNight = 0x30;
constexpr uint8_t MaskScreenRound = 0x03;
constexpr uint8_t MaskWideColorGamut = 0x03;
constexpr uint8_t MaskHdr = 0x0C;

const char English[2] = {'e', 'n'};
const char UnitedStates[2] = {'U', 'S'};
const char Filipino[2] = {'\xAD', '\x05'}; // "fil" packed
const char Tagalog[2] = {'t', 'l'};

bool AreIdentical(const char a[2], const char b[2]) {
    return a[0] == b[0] && a[1] == b[1];
}

bool LangsAreEquivalent(const char a[2], const char b[2]) {
    return AreIdentical(a, b) || (AreIdentical(a, Tagalog) && AreIdentical(b, Filipino)) ||
           (AreIdentical(a, Filipino) && AreIdentical(b, Tagalog));
}

int CompareLocales(const TResConfig& l, const TResConfig& r) {
    const uint32_t ll = l.Locale(), rl = r.Locale();
    if (ll != rl)
        return ll > rl ? 1 : -1;
    // A computed script is no part of the configuration's identity.
    static const char emptyScript[4] = {0, 0, 0, 0};
    const char* lScript = l.localeScriptWasComputed ? emptyScript : l.localeScript;
    const char* rScript = r.localeScriptWasComputed ? emptyScript : r.localeScript;
    if (const int c = std::memcmp(lScript, rScript, 4))
        return c;
    if (const int c = std::memcmp(l.localeVariant, r.localeVariant, 8))
        return c;
    return std::memcmp(l.localeNumberingSystem, r.localeNumberingSystem, 8);
}

// Two-letter codes are stored as they are; three-letter ones are packed into
// 15 bits with the high bit set.
void PackCode(const char* in, size_t len, char base, char out[2]) {
    if (len < 3) {
        out[0] = in[0];
        out[1] = len > 1 ? in[1] : '\0';
        return;
    }
    const uint8_t first = (in[0] - base) & 0x7F;
    const uint8_t second = (in[1] - base) & 0x7F;
    const uint8_t third = (in[2] - base) & 0x7F;
    out[0] = static_cast<char>(0x80 | (third << 2) | (second >> 3));
    out[1] = static_cast<char>((second << 5) | first);
}

std::string UnpackCode(const char in[2], char base) {
    const uint8_t a = static_cast<uint8_t>(in[0]), b = static_cast<uint8_t>(in[1]);
    if (a & 0x80) {
        const uint8_t first = b & 0x1F;
        const uint8_t second = ((b & 0xE0) >> 5) + ((a & 0x03) << 3);
        const uint8_t third = (a & 0x7C) >> 2;
        return {char(first + base), char(second + base), char(third + base)};
    }
    if (a == 0)
        return {};
    return {in[0], in[1]};
}

std::string Bounded(const char* s, size_t n) {
    return std::string(s, strnlen(s, n));
}

} // namespace

TResConfig TResConfig::FromBytes(const uint8_t* bytes, size_t available) {
    uint8_t raw[StoredSize] = {};
    if (available >= 4) {
        size_t size = base::LoadLe32(bytes);
        if (size > StoredSize)
            size = StoredSize;
        if (size > available)
            size = available;
        std::memcpy(raw, bytes, size);
    }
    TResConfig c;
    c.mcc = base::LoadLe16(raw + 4);
    c.mnc = base::LoadLe16(raw + 6);
    std::memcpy(c.language, raw + 8, 2);
    std::memcpy(c.country, raw + 10, 2);
    c.orientation = raw[12];
    c.touchscreen = raw[13];
    c.density = base::LoadLe16(raw + 14);
    c.keyboard = raw[16];
    c.navigation = raw[17];
    c.inputFlags = raw[18];
    c.inputPad0 = raw[19];
    c.screenWidth = base::LoadLe16(raw + 20);
    c.screenHeight = base::LoadLe16(raw + 22);
    c.sdkVersion = base::LoadLe16(raw + 24);
    c.minorVersion = base::LoadLe16(raw + 26);
    c.screenLayout = raw[28];
    c.uiMode = raw[29];
    c.smallestScreenWidthDp = base::LoadLe16(raw + 30);
    c.screenWidthDp = base::LoadLe16(raw + 32);
    c.screenHeightDp = base::LoadLe16(raw + 34);
    std::memcpy(c.localeScript, raw + 36, 4);
    std::memcpy(c.localeVariant, raw + 40, 8);
    c.screenLayout2 = raw[48];
    c.colorMode = raw[49];
    c.screenConfigPad2 = base::LoadLe16(raw + 50);
    c.localeScriptWasComputed = raw[52] != 0;
    std::memcpy(c.localeNumberingSystem, raw + 53, 8);
    return c;
}

uint32_t TResConfig::Locale() const {
    return uint32_t(uint8_t(language[0])) | (uint32_t(uint8_t(language[1])) << 8) |
           (uint32_t(uint8_t(country[0])) << 16) | (uint32_t(uint8_t(country[1])) << 24);
}

int TResConfig::Compare(const TResConfig& o) const {
    if (Imsi() != o.Imsi())
        return Imsi() > o.Imsi() ? 1 : -1;
    const int diff = CompareLocales(*this, o);
    if (diff != 0)
        return diff < 0 ? -1 : 1;
    const auto cmp = [](uint32_t a, uint32_t b) { return a == b ? 0 : (a > b ? 1 : -1); };
    if (const int c = cmp(ScreenType(), o.ScreenType()))
        return c;
    if (const int c = cmp(Input(), o.Input()))
        return c;
    if (const int c = cmp(ScreenSize(), o.ScreenSize()))
        return c;
    if (const int c = cmp(Version(), o.Version()))
        return c;
    if (const int c = cmp(screenLayout, o.screenLayout))
        return c;
    if (const int c = cmp(screenLayout2, o.screenLayout2))
        return c;
    if (const int c = cmp(colorMode, o.colorMode))
        return c;
    if (const int c = cmp(uiMode, o.uiMode))
        return c;
    if (const int c = cmp(smallestScreenWidthDp, o.smallestScreenWidthDp))
        return c;
    return cmp(ScreenSizeDp(), o.ScreenSizeDp());
}

bool TResConfig::Match(const TResConfig& settings) const {
    if (Imsi() != 0) {
        if (mcc != 0 && mcc != settings.mcc)
            return false;
        if (mnc != 0 && mnc != settings.mnc)
            return false;
    }
    if (Locale() != 0) {
        // The country does not decide a match when the scripts are known: zh-HK
        // serves zh-TW (both Traditional Chinese), sr-Latn does not serve sr.
        if (!LangsAreEquivalent(language, settings.language))
            return false;
        bool countriesMustMatch = false;
        char computed[4];
        const char* script = nullptr;
        if (settings.localeScript[0] == '\0') {
            countriesMustMatch = true;
        } else if (localeScript[0] == '\0' && !localeScriptWasComputed) {
            ComputeLikelyScript(computed, language, country);
            if (computed[0] == '\0')
                countriesMustMatch = true;
            else
                script = computed;
        } else {
            script = localeScript;
        }
        if (countriesMustMatch) {
            if (country[0] != '\0' && !AreIdentical(country, settings.country))
                return false;
        } else if (std::memcmp(script, settings.localeScript, 4) != 0) {
            return false;
        }
    }
    if (ScreenConfig() != 0) {
        const int layoutDir = screenLayout & MaskLayoutDir;
        if (layoutDir != 0 && layoutDir != (settings.screenLayout & MaskLayoutDir))
            return false;
        const int size = screenLayout & MaskScreenSize;
        if (size != 0 && size > (settings.screenLayout & MaskScreenSize))
            return false;
        const int isLong = screenLayout & MaskScreenLong;
        if (isLong != 0 && isLong != (settings.screenLayout & MaskScreenLong))
            return false;
        const int modeType = uiMode & MaskUiModeType;
        if (modeType != 0 && modeType != (settings.uiMode & MaskUiModeType))
            return false;
        const int modeNight = uiMode & MaskUiModeNight;
        if (modeNight != 0 && modeNight != (settings.uiMode & MaskUiModeNight))
            return false;
        if (smallestScreenWidthDp != 0 && smallestScreenWidthDp > settings.smallestScreenWidthDp)
            return false;
    }
    if (ScreenConfig2() != 0) {
        const int round = screenLayout2 & MaskScreenRound;
        if (round != 0 && round != (settings.screenLayout2 & MaskScreenRound))
            return false;
        const int hdr = colorMode & MaskHdr;
        if (hdr != 0 && hdr != (settings.colorMode & MaskHdr))
            return false;
        const int wide = colorMode & MaskWideColorGamut;
        if (wide != 0 && wide != (settings.colorMode & MaskWideColorGamut))
            return false;
    }
    if (ScreenSizeDp() != 0) {
        if (screenWidthDp != 0 && screenWidthDp > settings.screenWidthDp)
            return false;
        if (screenHeightDp != 0 && screenHeightDp > settings.screenHeightDp)
            return false;
    }
    if (ScreenType() != 0) {
        if (orientation != 0 && orientation != settings.orientation)
            return false;
        // Any density matches: the system scales.
        if (touchscreen != 0 && touchscreen != settings.touchscreen)
            return false;
    }
    if (Input() != 0) {
        const int keysHidden = inputFlags & MaskKeysHidden;
        const int setKeysHidden = settings.inputFlags & MaskKeysHidden;
        if (keysHidden != 0 && keysHidden != setKeysHidden &&
            (keysHidden != KeysHiddenNo || setKeysHidden != KeysHiddenSoft))
            return false;
        const int navHidden = inputFlags & MaskNavHidden;
        if (navHidden != 0 && navHidden != (settings.inputFlags & MaskNavHidden))
            return false;
        if (keyboard != 0 && keyboard != settings.keyboard)
            return false;
        if (navigation != 0 && navigation != settings.navigation)
            return false;
    }
    if (ScreenSize() != 0) {
        if (screenWidth != 0 && screenWidth > settings.screenWidth)
            return false;
        if (screenHeight != 0 && screenHeight > settings.screenHeight)
            return false;
    }
    if (Version() != 0) {
        if (sdkVersion != 0 && sdkVersion > settings.sdkVersion)
            return false;
        if (minorVersion != 0 && minorVersion != settings.minorVersion)
            return false;
    }
    return true;
}

bool TResConfig::IsLocaleBetterThan(const TResConfig& o, const TResConfig& requested) const {
    if (requested.Locale() == 0)
        return false;
    if (Locale() == 0 && o.Locale() == 0)
        return false;
    if (!LangsAreEquivalent(language, o.language)) {
        // One of the two has no language. The one with a language is better,
        // except that resources without a locale are where apps keep their US
        // English, so they serve US English (and English close to it) better than
        // English of other regions does.
        if (AreIdentical(requested.language, English)) {
            if (AreIdentical(requested.country, UnitedStates)) {
                if (language[0] != '\0')
                    return country[0] == '\0' || AreIdentical(country, UnitedStates);
                return !(o.country[0] == '\0' || AreIdentical(o.country, UnitedStates));
            }
            if (IsCloseToUsEnglish(requested.country)) {
                if (language[0] != '\0')
                    return IsCloseToUsEnglish(country);
                return !IsCloseToUsEnglish(o.country);
            }
        }
        return language[0] != '\0';
    }
    const int region = CompareRegions(country, o.country, requested.language,
                                      requested.localeScript, requested.country);
    if (region != 0)
        return region > 0;
    const bool variantMatches = strncmp(localeVariant, requested.localeVariant, 8) == 0;
    const bool otherVariantMatches = strncmp(o.localeVariant, requested.localeVariant, 8) == 0;
    if (variantMatches != otherVariantMatches)
        return variantMatches;
    const bool numsysMatches =
        strncmp(localeNumberingSystem, requested.localeNumberingSystem, 8) == 0;
    const bool otherNumsysMatches =
        strncmp(o.localeNumberingSystem, requested.localeNumberingSystem, 8) == 0;
    if (numsysMatches != otherNumsysMatches)
        return numsysMatches;
    // Equivalent languages (Tagalog, Filipino): the identical one is better.
    return AreIdentical(language, requested.language) &&
           !AreIdentical(o.language, requested.language);
}

bool TResConfig::IsBetterThan(const TResConfig& o, const TResConfig& requested) const {
    if (Imsi() != 0 || o.Imsi() != 0) {
        if (mcc != o.mcc && requested.mcc != 0)
            return mcc != 0;
        if (mnc != o.mnc && requested.mnc != 0)
            return mnc != 0;
    }
    if (IsLocaleBetterThan(o, requested))
        return true;
    if (screenLayout != 0 || o.screenLayout != 0) {
        if (((screenLayout ^ o.screenLayout) & MaskLayoutDir) != 0 &&
            (requested.screenLayout & MaskLayoutDir) != 0)
            return (screenLayout & MaskLayoutDir) > (o.screenLayout & MaskLayoutDir);
    }
    if (smallestScreenWidthDp != 0 || o.smallestScreenWidthDp != 0) {
        // Larger ones were filtered out by Match: the largest is the closest.
        if (smallestScreenWidthDp != o.smallestScreenWidthDp)
            return smallestScreenWidthDp > o.smallestScreenWidthDp;
    }
    if (ScreenSizeDp() != 0 || o.ScreenSizeDp() != 0) {
        int myDelta = 0, otherDelta = 0;
        if (requested.screenWidthDp != 0) {
            myDelta += requested.screenWidthDp - screenWidthDp;
            otherDelta += requested.screenWidthDp - o.screenWidthDp;
        }
        if (requested.screenHeightDp != 0) {
            myDelta += requested.screenHeightDp - screenHeightDp;
            otherDelta += requested.screenHeightDp - o.screenHeightDp;
        }
        if (myDelta != otherDelta)
            return myDelta < otherDelta;
    }
    if (screenLayout != 0 || o.screenLayout != 0) {
        if (((screenLayout ^ o.screenLayout) & MaskScreenSize) != 0 &&
            (requested.screenLayout & MaskScreenSize) != 0) {
            // An undefined size counts as normal when the request is at least normal.
            const int mySize = screenLayout & MaskScreenSize;
            const int oSize = o.screenLayout & MaskScreenSize;
            int fixedMy = mySize, fixedO = oSize;
            if ((requested.screenLayout & MaskScreenSize) >= ScreenSizeNormal) {
                if (fixedMy == 0)
                    fixedMy = ScreenSizeNormal;
                if (fixedO == 0)
                    fixedO = ScreenSizeNormal;
            }
            if (fixedMy == fixedO)
                return mySize != 0;
            return fixedMy > fixedO;
        }
        if (((screenLayout ^ o.screenLayout) & MaskScreenLong) != 0 &&
            (requested.screenLayout & MaskScreenLong) != 0)
            return (screenLayout & MaskScreenLong) != 0;
    }
    if (screenLayout2 != 0 || o.screenLayout2 != 0) {
        if (((screenLayout2 ^ o.screenLayout2) & MaskScreenRound) != 0 &&
            (requested.screenLayout2 & MaskScreenRound) != 0)
            return (screenLayout2 & MaskScreenRound) != 0;
    }
    if (colorMode != 0 || o.colorMode != 0) {
        if (((colorMode ^ o.colorMode) & MaskWideColorGamut) != 0 &&
            (requested.colorMode & MaskWideColorGamut) != 0)
            return (colorMode & MaskWideColorGamut) != 0;
        if (((colorMode ^ o.colorMode) & MaskHdr) != 0 && (requested.colorMode & MaskHdr) != 0)
            return (colorMode & MaskHdr) != 0;
    }
    if (orientation != o.orientation && requested.orientation != 0)
        return orientation != 0;
    if (uiMode != 0 || o.uiMode != 0) {
        if (((uiMode ^ o.uiMode) & MaskUiModeType) != 0 && (requested.uiMode & MaskUiModeType) != 0)
            return (uiMode & MaskUiModeType) != 0;
        if (((uiMode ^ o.uiMode) & MaskUiModeNight) != 0 &&
            (requested.uiMode & MaskUiModeNight) != 0)
            return (uiMode & MaskUiModeNight) != 0;
    }
    if (ScreenType() != 0 || o.ScreenType() != 0) {
        if (density != o.density) {
            const int thisDensity = density ? density : DensityMedium;
            const int otherDensity = o.density ? o.density : DensityMedium;
            // A density-independent resource always beats scaling a bucket.
            if (thisDensity == DensityAny)
                return true;
            if (otherDensity == DensityAny)
                return false;
            int requestedDensity = requested.density;
            if (requestedDensity == 0 || requestedDensity == DensityAny)
                requestedDensity = DensityMedium;
            // Any bucket can be scaled; scaling down is better than scaling up.
            int h = thisDensity, l = otherDensity;
            bool imBigger = true;
            if (l > h) {
                std::swap(h, l);
                imBigger = false;
            }
            if (requestedDensity >= h)
                return imBigger;
            if (l >= requestedDensity)
                return !imBigger;
            if (((2 * l) - requestedDensity) * h > requestedDensity * requestedDensity)
                return !imBigger;
            return imBigger;
        }
        if (touchscreen != o.touchscreen && requested.touchscreen != 0)
            return touchscreen != 0;
    }
    if (Input() != 0 || o.Input() != 0) {
        const int keysHidden = inputFlags & MaskKeysHidden;
        const int oKeysHidden = o.inputFlags & MaskKeysHidden;
        if (keysHidden != oKeysHidden) {
            const int reqKeysHidden = requested.inputFlags & MaskKeysHidden;
            if (reqKeysHidden != 0) {
                if (keysHidden == 0)
                    return false;
                if (oKeysHidden == 0)
                    return true;
                if (reqKeysHidden == keysHidden)
                    return true;
                if (reqKeysHidden == oKeysHidden)
                    return false;
            }
        }
        const int navHidden = inputFlags & MaskNavHidden;
        const int oNavHidden = o.inputFlags & MaskNavHidden;
        if (navHidden != oNavHidden && (requested.inputFlags & MaskNavHidden) != 0) {
            if (navHidden == 0)
                return false;
            if (oNavHidden == 0)
                return true;
        }
        if (keyboard != o.keyboard && requested.keyboard != 0)
            return keyboard != 0;
        if (navigation != o.navigation && requested.navigation != 0)
            return navigation != 0;
    }
    if (ScreenSize() != 0 || o.ScreenSize() != 0) {
        int myDelta = 0, otherDelta = 0;
        if (requested.screenWidth != 0) {
            myDelta += requested.screenWidth - screenWidth;
            otherDelta += requested.screenWidth - o.screenWidth;
        }
        if (requested.screenHeight != 0) {
            myDelta += requested.screenHeight - screenHeight;
            otherDelta += requested.screenHeight - o.screenHeight;
        }
        if (myDelta != otherDelta)
            return myDelta < otherDelta;
    }
    if (Version() != 0 || o.Version() != 0) {
        if (sdkVersion != o.sdkVersion && requested.sdkVersion != 0)
            return sdkVersion > o.sdkVersion;
        if (minorVersion != o.minorVersion && requested.minorVersion != 0)
            return minorVersion != 0;
    }
    return false;
}

std::string TResConfig::Bcp47Locale() const {
    if (language[0] == '\0' && country[0] == '\0')
        return {};
    std::string out = UnpackCode(language, 'a');
    if (localeScript[0] != '\0' && !localeScriptWasComputed) {
        if (!out.empty())
            out += '-';
        out.append(localeScript, 4);
    }
    if (country[0] != '\0') {
        if (!out.empty())
            out += '-';
        out += UnpackCode(country, '0');
    }
    if (localeVariant[0] != '\0') {
        if (!out.empty())
            out += '-';
        out += Bounded(localeVariant, 8);
    }
    if (localeNumberingSystem[0] != '\0' && !out.empty()) {
        out += "-u-nu-";
        out += Bounded(localeNumberingSystem, 8);
    }
    // A C string ends at its first NUL, whatever the script bytes hold.
    const size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.resize(nul);
    return out;
}

void TResConfig::ClearLocale() {
    std::memset(language, 0, 2);
    std::memset(country, 0, 2);
    localeScriptWasComputed = false;
    std::memset(localeScript, 0, 4);
    std::memset(localeVariant, 0, 8);
    std::memset(localeNumberingSystem, 0, 8);
}

void TResConfig::SetBcp47Locale(const std::string& tag) {
    ClearLocale();
    enum class TState { Base, UnicodeExtension, IgnoreRest };
    enum class TUnicode { NoKey, ExpectKey, IgnoreKey, NumberingSystem };
    TState state = TState::Base;
    TUnicode unicode = TUnicode::NoKey;

    const auto assign = [&](const char* start, size_t size) {
        if (state == TState::UnicodeExtension) {
            if (size == 1) {
                state = TState::IgnoreRest; // other extensions are not supported
            } else if (size == 2) {
                if (unicode == TUnicode::NoKey || unicode == TUnicode::ExpectKey)
                    unicode =
                        (base::AsciiLower(start[0]) == 'n' && base::AsciiLower(start[1]) == 'u')
                            ? TUnicode::NumberingSystem
                            : TUnicode::IgnoreKey;
                else
                    state = TState::IgnoreRest;
            } else if (size >= 3 && size <= 8) {
                switch (unicode) {
                case TUnicode::NumberingSystem:
                    if (localeNumberingSystem[0] == '\0') {
                        for (size_t i = 0; i < size; ++i)
                            localeNumberingSystem[i] = base::AsciiLower(start[i]);
                        unicode = TUnicode::ExpectKey;
                    } else {
                        state = TState::IgnoreRest;
                    }
                    break;
                case TUnicode::IgnoreKey:
                    unicode = TUnicode::ExpectKey;
                    break;
                case TUnicode::ExpectKey:
                    state = TState::IgnoreRest;
                    break;
                case TUnicode::NoKey:
                    break;
                }
            } else {
                state = TState::IgnoreRest;
            }
            return;
        }
        switch (size) {
        case 0:
            state = TState::IgnoreRest;
            break;
        case 1:
            state = (start[0] == 'u' || start[0] == 'U') ? TState::UnicodeExtension
                                                         : TState::IgnoreRest;
            break;
        case 2:
        case 3:
            if (language[0] != '\0')
                PackCode(start, size, '0', country);
            else
                PackCode(start, size, 'a', language);
            break;
        case 4:
            if (!(start[0] >= '0' && start[0] <= '9')) {
                localeScript[0] = base::AsciiUpper(start[0]);
                for (size_t i = 1; i < 4; ++i)
                    localeScript[i] = base::AsciiLower(start[i]);
                break;
            }
            [[fallthrough]];
        case 5:
        case 6:
        case 7:
        case 8:
            for (size_t i = 0; i < size; ++i)
                localeVariant[i] = base::AsciiLower(start[i]);
            break;
        default:
            state = TState::IgnoreRest;
        }
    };

    size_t start = 0;
    for (;;) {
        const size_t dash = tag.find('-', start);
        if (dash == std::string::npos)
            break;
        assign(tag.data() + start, dash - start);
        if (state == TState::IgnoreRest)
            break;
        start = dash + 1;
    }
    if (state != TState::IgnoreRest)
        assign(tag.data() + start, tag.size() - start);

    localeScriptWasComputed = localeScript[0] == '\0';
    if (localeScriptWasComputed)
        ComputeLikelyScript(localeScript, language, country);
}

TResConfig AaptDumpDevice(uint16_t density) {
    TResConfig config;
    config.language[0] = 'e';
    config.language[1] = 'n';
    config.country[0] = 'U';
    config.country[1] = 'S';
    config.orientation = TResConfig::OrientationPort;
    config.density = density;
    config.sdkVersion = 10000;
    config.screenWidthDp = 320;
    config.screenHeightDp = 480;
    config.smallestScreenWidthDp = 320;
    config.screenLayout |= TResConfig::ScreenSizeNormal;
    config.SetBcp47Locale(config.Bcp47Locale());
    return config;
}

} // namespace apk
