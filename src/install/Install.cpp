#include "install/Install.h"

#include "install/FailureReason.h"

namespace install {

TInstallVerdict JudgeInstallOutput(std::string_view output) {
    // A NUL in the output (a tool writing UTF-16, or a stray byte) must not
    // hide the words around it, so the text judged is the output without them.
    const std::string stdoutAndStderr = WithoutNuls(output);
    // adb prints "Success" only when the package went onto the phone; whatever
    // else the run printed does not undo that.
    if (stdoutAndStderr.find("Success") != std::string_view::npos)
        return TInstallVerdict::Success;
    // FAILED_INCONSISTENT_CERTIFICATES also covers old Android's
    // INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES; newer Android reports a
    // signature mismatch against the installed package as UPDATE_INCOMPATIBLE.
    if (stdoutAndStderr.find("FAILED_INCONSISTENT_CERTIFICATES") != std::string_view::npos ||
        stdoutAndStderr.find("INSTALL_FAILED_UPDATE_INCOMPATIBLE") != std::string_view::npos)
        return TInstallVerdict::SignatureConflict;
    return TInstallVerdict::Failure;
}

std::string FileNameOf(std::string_view path) {
    const auto p = path.find_last_of("\\:");
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool NeedsPlainCopy(std::string_view utf8FileName) {
    // Old adb versions pass the name to the phone in a way that breaks every
    // non-ASCII character, so any byte of a multi-byte sequence asks for a copy.
    for (char c : utf8FileName)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

std::string FormatGuid(const std::array<uint8_t, 16>& g) {
    // Data1, Data2 and Data3 are little-endian integers in memory and are
    // written most significant digit first; Data4 is written byte by byte.
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        const uint8_t b = g[kOrder[i]];
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    text += '}';
    return text;
}

std::string MakeTempApkPath(std::string_view tempFolder, std::string_view guidString) {
    // Blanks and control characters at either end are not part of the folder.
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!tempFolder.empty() && isTrimmed(tempFolder.front()))
        tempFolder.remove_prefix(1);
    while (!tempFolder.empty() && isTrimmed(tempFolder.back()))
        tempFolder.remove_suffix(1);
    std::string path(tempFolder);
    // An empty folder stays empty: a lone backslash would aim at the drive's root.
    if (!path.empty() && path.back() != '\\')
        path += '\\';
    path += guidString;
    path += ".apk";
    return path;
}

std::string CountdownCaption(int countdown) {
    std::string caption = "程序安装成功！窗口将在(";
    caption += std::to_string(countdown);
    caption += ")秒后自动退出!(点击取消)";
    return caption;
}

} // namespace install
