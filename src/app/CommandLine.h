#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The APK path that the shell hands over on the program's command line (UTF-8),
// or nothing when the command line does not carry one in the expected form:
// the quoted program path, one or two blanks, the quoted APK path.
std::optional<std::string> ApkArgument(std::string_view commandLine);

// Every path on the program's command line (UTF-8), in order: after the quoted
// program path, each argument quoted ("D:\my app.apk") or, without blanks,
// unquoted (D:\a.apk), as Explorer passes the files of one "open" and a shortcut
// passes what was dropped on it. Empty when the program path is not quoted (an
// unquoted one with blanks cannot be told from its arguments). Backslashes are
// taken as they stand: a path never holds a quote, so there is nothing to escape.
// Empty arguments ("") are no paths and are left out.
std::vector<std::string> PackageArguments(std::string_view commandLine);

// Whether a dropped file is taken: the extension of its file name (after the last
// backslash) is ".apk" in any letter case.
bool IsApkFileName(std::string_view path);

// Whether a file is a package the window opens: ".apk", or a split package
// (".xapk", ".apks", ".apkm"), in any letter case.
bool IsPackageFileName(std::string_view path);

// The items that files dropped, chosen or handed over together form: each split
// package (.xapk, .apks, .apkm) on its own; loose .apk files of one app and version
// (appOf gives "package name/version code", nothing when the file cannot be read)
// together, as the parts of that app; a file read as no app on its own. Files that
// are not packages, and a file named twice, are left out. The order is that of
// each item's first file.
std::vector<std::vector<std::string>>
GroupPackageFiles(const std::vector<std::string>& paths,
                  const std::function<std::optional<std::string>(const std::string&)>& appOf);

} // namespace app
