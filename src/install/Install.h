#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace install {

// Status texts of the installation's outcome.
inline constexpr std::string_view kInstallSuccessText = "程序安装成功！";
inline constexpr std::string_view kSignatureConflictText =
    "程序安装失败，安装包签名错误，请先卸载手机上原版程序再安装！";
inline constexpr std::string_view kInstallFailureText = "程序安装失败！";

enum class TInstallVerdict { Success, SignatureConflict, Failure };

// Judges what `adb install -r` wrote to standard output and standard error.
TInstallVerdict JudgeInstallOutput(std::string_view stdoutAndStderr);

// Whether a line of the phone's or adb's answer starts with "Success" (after
// blanks), as adb and the install session read it; a "Success" anywhere else in a
// line (a path, a message) is no success.
bool HasSuccessLine(std::string_view answer);

// The file name of a Windows path: what follows the last backslash or colon.
std::string FileNameOf(std::string_view path);

// True when a file name must be installed through a copy with a plain name:
// it holds any character outside ASCII.
bool NeedsPlainCopy(std::string_view utf8FileName);

// Registry form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals,
// from its 16 bytes as Windows' GUID struct holds them in memory.
std::string FormatGuid(const std::array<uint8_t, 16>& guidBytesAsInMemory);

// Path of the temporary copy: the folder (trimmed, with a closing backslash),
// the GUID string, ".apk".
std::string MakeTempApkPath(std::string_view tempFolder, std::string_view guidString);

// "程序安装成功！窗口将在(n)秒后自动退出!(点击取消)"
std::string CountdownCaption(int countdown);

} // namespace install
