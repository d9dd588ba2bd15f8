#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/SplitString.h"

namespace apk {

// Placeholder of every information field until a value is found.
inline constexpr std::string_view kUnknownText = "未知";
// What the system requirement shows for an API level this program does not know.
inline constexpr std::string_view kSdkLevelUnknownText = "检测失败，请升级更新本程序！";

// The verdict on `aapt dump badging` output: true when the package cannot be
// read (no output, or a first line that begins with "ERROR:" in any case).
bool IsRejectedBadging(const base::TStringList& lines);

// The kinds of badging line the program reads, told by the marker at the
// start of the line.
enum class TBadgingLine { Other, Package, Sdk, Permission, Application };
TBadgingLine ClassifyBadgingLine(std::string_view line);

// package: name='…' versionCode='…' versionName='…' …
// Each value is there only when the line holds that attribute.
struct TPackageLine {
    std::optional<std::string> packageName;
    std::optional<std::string> versionName;
};
TPackageLine ParsePackageLine(std::string_view line);

// sdkVersion:'8' -> the text the system requirement shows ("Android 2.2").
std::string ParseSdkLine(std::string_view line);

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

// Receives what the badging output supplies, in output order.
struct IBadgingSink {
    virtual void SetPackageName(const std::string&) = 0;
    virtual void SetVersionName(const std::string&) = 0;
    virtual void SetSysRequest(const std::string&) = 0;
    virtual void AddPermission(const std::string&) = 0;
    virtual void SetAppName(const std::string&) = 0;
    // May throw; the walk then ends at once and the exception passes on.
    virtual void ShowIcon(const std::string& member) = 0;
    virtual ~IBadgingSink() = default;
};

// Walks the lines once, in order, and hands each recognised line's values to the sink.
void ParseBadging(const base::TStringList& lines, IBadgingSink& sink);

} // namespace apk
