#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace app {

// The APK path that the shell hands over on the program's command line (UTF-8),
// or nothing when the command line does not carry one in the expected form:
// the quoted program path, one or two blanks, the quoted APK path.
std::optional<std::string> ApkArgument(std::string_view commandLine);

// Whether a dropped file is taken: the extension of its file name (after the last
// backslash) is ".apk" in any letter case.
bool IsApkFileName(std::string_view path);

} // namespace app
