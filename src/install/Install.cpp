#include "install/Install.h"

#include "install/FailureReason.h"

namespace install {

namespace {

// The lines of the text, each without its line end ("\n", "\r\n", "\r\r\n") and
// without the blanks it starts with.
template <typename F> bool AnyLine(std::string_view text, F&& test) {
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (test(line))
            return true;
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return false;
}

// Whether the line names a code that holds `code`: inside a "Failure [...]" (its
// message included) or, as old package managers print it, as the line itself; never
// in what comes before the bracket, where adb names the package's path.
bool FailureCodeHas(std::string_view line, std::string_view code) {
    if (line.starts_with("INSTALL_") &&
        line.substr(0, line.find_first_of(" :")).find(code) != std::string_view::npos)
        return true;
    for (size_t at = line.find("Failure ["); at != std::string_view::npos;
         at = line.find("Failure [", at + 1)) {
        std::string_view inside = line.substr(at + 9);
        inside = inside.substr(0, inside.rfind(']'));
        if (inside.find(code) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

bool HasSuccessLine(std::string_view answer) {
    const std::string text = WithoutNuls(answer);
    return AnyLine(text, [](std::string_view line) { return line.starts_with("Success"); });
}

TInstallVerdict JudgeInstallOutput(std::string_view output) {
    // A NUL in the output (a tool writing UTF-16, or a stray byte) must not
    // hide the words around it, so the text judged is the output without them.
    const std::string stdoutAndStderr = WithoutNuls(output);
    // adb prints "Success" on a line of its own only when the package went onto
    // the phone; whatever else the run printed does not undo that. Elsewhere in a
    // line the word may be the package's path ("adb: failed to install
    // D:\Success\a.apk: Failure [...]"), as may any failure code.
    if (HasSuccessLine(stdoutAndStderr))
        return TInstallVerdict::Success;
    // FAILED_INCONSISTENT_CERTIFICATES also covers old Android's
    // INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES; newer Android reports a
    // signature mismatch against the installed package as UPDATE_INCOMPATIBLE.
    if (AnyLine(stdoutAndStderr, [](std::string_view line) {
            return FailureCodeHas(line, "FAILED_INCONSISTENT_CERTIFICATES") ||
                   FailureCodeHas(line, "INSTALL_FAILED_UPDATE_INCOMPATIBLE");
        }))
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
