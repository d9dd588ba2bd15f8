#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/SplitString.h"

namespace apk {

// Placeholder of every information field until a value is found.
inline constexpr std::string_view kUnknownText = "未知";
// What the system requirement shows for an API level this program does not know.
inline constexpr std::string_view kSdkLevelUnknownText = "检测失败，请升级更新本程序！";

// The verdict on `aapt dump badging` output: true when the package cannot be
// read (no output, or a first line that begins with "ERROR:" in any case).
bool IsRejectedBadging(const base::TStringList& lines);

// Whether `aapt dump badging` output, standard error included, tells that Android's
// ZIP reader refused the archive: a line of its log (tag "ziparchive") is there.
// Only meaningful for a dump that failed.
bool IsRefusedArchive(const base::TStringList& lines);

// The kinds of badging line the program reads, told by the marker at the
// start of the line.
enum class TBadgingLine { Other, Package, Sdk, Permission, Application };
TBadgingLine ClassifyBadgingLine(std::string_view line);

// package: name='…' versionCode='…' versionName='…' …
// Each value is there only when the line holds that attribute.
struct TPackageLine {
    std::optional<std::string> packageName;
    std::optional<std::string> versionName;
    // Decimal digits only: what the phone compares with its copy's versionCode.
    std::optional<int64_t> versionCode;
};
TPackageLine ParsePackageLine(std::string_view line);

// sdkVersion:'8' -> the minimum API level, 8; 0 when the value is no 32-bit
// number (a preview's code name, say), which is shown as unknown.
int32_t ParseSdkLine(std::string_view line);

// uses-permission: name='android.permission.CAMERA' -> the permission name.
std::string ParsePermissionLine(std::string_view line);

// application: label='Demo' icon='res/drawable/icon.png'
struct TApplicationLine {
    std::string appName;    // UTF-8; empty when the label is not valid UTF-8
    std::string iconMember; // archive member with backslashes, possibly empty
};
TApplicationLine ParseApplicationLine(std::string_view line);

// The Android version named by an API level given as text; "未知" for 0 or a
// text that is not a 32-bit number, kSdkLevelUnknownText for levels past the table.
std::string SdkLevelToName(std::string_view levelText);
// The same for a level as a number: "未知" for 0.
std::string SdkLevelToName(int32_t level);

// What the information panel shows of a package, as the badging lines supply it:
// a field stays empty until a line gives it, and a later line wins.
struct TPackageFields {
    std::optional<std::string> packageName;
    std::optional<std::string> versionName;
    std::optional<int32_t> minSdk; // ParseSdkLine's level; SdkLevelToName shows it
    std::optional<std::string> appName;
    std::vector<std::string> permissions;
    bool operator==(const TPackageFields&) const = default;
};

// The icon named by one application line: the archive member (backslashes,
// possibly empty) and the fields as the lines up to it, its name included, left
// them. When the icon cannot be read the walk stops there, so those fields are
// what stays on screen.
struct TIconStep {
    std::string member;
    TPackageFields fieldsSoFar;
};

// application-icon-240:'res/mipmap-hdpi-v4/ic_launcher.webp' -> the density (dpi)
// and the icon member with backslashes; nothing when the line is not of that form.
struct TDensityIcon {
    uint32_t density = 0;
    std::string member;
};
std::optional<TDensityIcon> ParseDensityIconLine(std::string_view line);

// The whole walk over the output: the fields after every line, and each icon in
// line order (one per application line; aapt writes one).
struct TBadging {
    TPackageFields fields;
    std::vector<TIconStep> icons;
    // The launcher icon for each screen density that aapt lists, by density
    // (65534 stands for "any density", 65535 for "no density").
    std::map<uint32_t, std::string> iconsByDensity;
};

// Walks the lines once, in order.
TBadging ParseBadging(const base::TStringList& lines);

} // namespace apk
