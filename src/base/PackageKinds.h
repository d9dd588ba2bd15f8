#pragma once
// The kinds of package file the program opens, in one table: each one's extension, the
// ProgID it has in the user's registry, the name Explorer shows for it, and what kind of
// container it is. The association, the open dialog, the command line and the split
// package reader all read it from here.
#include "base/Text.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

enum class TPackageKind {
    Apk,  // one APK
    Xapk, // APKPure's: manifest.json, the APKs and OBB data
    Apks, // bundletool's: toc.pb and the APKs
    Apkm, // APKMirror's: info.json beside the APKs
};

struct TPackageFileType {
    TPackageKind kind;
    std::string_view extension, progId, description;
};

inline constexpr TPackageFileType kPackageFileTypes[] = {
    {TPackageKind::Apk, ".apk", "velmora.apk", "android APK程序"},
    {TPackageKind::Xapk, ".xapk", "velmora.xapk", "安卓分包安装包（XAPK）"},
    {TPackageKind::Apks, ".apks", "velmora.apks", "安卓分包安装包（APKS）"},
    {TPackageKind::Apkm, ".apkm", "velmora.apkm", "安卓分包安装包（APKM）"},
};

// The kind a file's name says by its extension, in any letter case; nothing for a name
// that is none of ours.
constexpr std::optional<TPackageKind> PackageKindOf(std::string_view fileName) {
    for (const TPackageFileType& type : kPackageFileTypes)
        if (EndsWithAsciiNoCase(fileName, type.extension))
            return type.kind;
    return std::nullopt;
}

// "*.apk;*.xapk;*.apks;*.apkm": every kind, as a file dialog's filter wants them.
inline std::string PackageFilePattern() {
    std::string pattern;
    for (const TPackageFileType& type : kPackageFileTypes)
        pattern += (pattern.empty() ? "*" : ";*") + std::string(type.extension);
    return pattern;
}

} // namespace base
