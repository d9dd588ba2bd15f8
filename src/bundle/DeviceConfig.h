#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// What the choice of a split package's parts needs to know about the phone.
// Each field may be unknown (empty or 0); the choice then keeps every part of
// that kind, since an extra part costs only space while a missing one fails.
struct TDeviceConfig {
    std::vector<std::string> abis;    // in the phone's order of preference
    int densityDpi = 0;               // 0: unknown
    std::vector<std::string> locales; // BCP 47 tags ("zh-CN"), preferred first
    int sdk = 0;                      // API level; 0: unknown
};

// The output of `getprop ro.product.cpu.abilist` ("arm64-v8a,armeabi-v7a,armeabi"):
// the ABIs in order, blanks trimmed, empty items and repeats dropped. Only names
// made of a-z, 0-9, "-" and "_" count; anything else is not an ABI list.
std::vector<std::string> ParseAbiList(std::string_view getpropOutput);

// The output of `wm density`: "Physical density: 440", and "Override density: 400"
// when the user changed the display size, which then is what resources follow.
// 0 when neither line holds a plausible density.
int ParseWmDensity(std::string_view output);

// A property holding a number (`ro.sf.lcd_density`, `ro.build.version.sdk`):
// the number, or 0 when the text is not a plain positive number below 100000.
int ParseNumberProperty(std::string_view getpropOutput);

// A locale property (`persist.sys.locale` "zh-Hans-CN", `ro.product.locale`
// "en-US", also the old "zh_CN") as a BCP 47 tag with "-"; empty when the text is
// not a locale.
std::string ParseLocaleProperty(std::string_view getpropOutput);

// The language of a locale tag, lower case, with the old codes Java and Android
// still use folded onto the current ones ("iw" -> "he", "in" -> "id", "ji" -> "yi"),
// so "in-ID" and a split named "config.id" meet.
std::string LanguageOfLocale(std::string_view tag);

} // namespace bundle
