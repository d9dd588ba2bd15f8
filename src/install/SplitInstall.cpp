#include "install/SplitInstall.h"

#include <algorithm>
#include <stdexcept>

namespace install {
namespace {

void CheckOptions(const std::vector<std::string>& options) {
    static const char* const Allowed[] = {"-r", "-t", "-d", "-g", "--bypass-low-target-sdk-block"};
    for (const std::string& o : options)
        if (std::find(std::begin(Allowed), std::end(Allowed), o) == std::end(Allowed))
            throw std::invalid_argument("install option not allowed: " + o);
}

// A text between double quotes on a Windows command line: no quote may end it
// early and no control character may split it.
std::string Quoted(std::string_view text) {
    for (char c : text)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw std::invalid_argument("text cannot be passed on a command line");
    // A backslash before the closing quote would escape it.
    size_t backslashes = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '\\'; --i)
        ++backslashes;
    return "\"" + std::string(text) + std::string(backslashes, '\\') + "\"";
}

void CheckPlainName(std::string_view name) {
    const bool plain = !name.empty() && name.size() <= 200 && name.front() != '-' &&
                       name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                       });
    if (!plain)
        throw std::invalid_argument("session file name is not plain");
}

// The words of one package-manager command joined the way each service wants them.
std::string Service(TPackageService how, const std::vector<std::string>& words) {
    std::string s;
    switch (how) {
    case TPackageService::AbbExec:
        s = "abb_exec:package";
        for (const std::string& w : words) {
            s += '\0';
            s += w;
        }
        return s;
    case TPackageService::Cmd:
        s = "exec:cmd package";
        break;
    case TPackageService::Pm:
        s = "exec:pm";
        break;
    }
    // exec: runs its text through the phone's shell; every word here is a fixed
    // word, a number or a plain name, so nothing needs quoting.
    for (const std::string& w : words)
        s += " " + w;
    return s;
}

} // namespace

std::string AdbInstallMultipleCommand(std::string_view exeFolder, std::string_view serial,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& files) {
    CheckOptions(options);
    if (files.empty())
        throw std::invalid_argument("no files to install");
    std::string command = "\"" + std::string(exeFolder) + "adb\\adb.exe\"";
    if (!serial.empty())
        command += " -s " + Quoted(serial);
    command += " install-multiple";
    for (const std::string& o : options)
        command += " " + o;
    for (const std::string& f : files)
        command += " " + Quoted(f);
    return command;
}

std::string AdbPushCommand(std::string_view exeFolder, std::string_view serial,
                           std::string_view file, std::string_view devicePath) {
    std::string command = "\"" + std::string(exeFolder) + "adb\\adb.exe\"";
    if (!serial.empty())
        command += " -s " + Quoted(serial);
    return command + " push " + Quoted(file) + " " + Quoted(devicePath);
}

bool IsPushSuccess(std::string_view output) {
    // adb prints "<file>: 1 file pushed, 0 skipped. …" on success, and
    // "adb: error: …" (or "error: …" from older versions) when it failed.
    return output.find(" pushed") != std::string_view::npos &&
           output.find("error:") == std::string_view::npos;
}

TPackageService PackageServiceFor(const std::vector<std::string>& features) {
    const auto has = [&](const char* f) {
        return std::find(features.begin(), features.end(), f) != features.end();
    };
    if (has("abb_exec"))
        return TPackageService::AbbExec;
    if (has("cmd"))
        return TPackageService::Cmd;
    return TPackageService::Pm;
}

std::string SessionCreateService(TPackageService how, const std::vector<std::string>& options,
                                 uint64_t totalSize) {
    CheckOptions(options);
    std::vector<std::string> words = {"install-create"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("-S");
    words.push_back(std::to_string(totalSize));
    return Service(how, words);
}

std::string SessionWriteService(TPackageService how, uint64_t size, int session,
                                std::string_view name) {
    CheckPlainName(name);
    if (session < 0)
        throw std::invalid_argument("no session");
    return Service(how, {"install-write", "-S", std::to_string(size), std::to_string(session),
                         std::string(name), "-"});
}

std::string SessionCommitService(TPackageService how, int session) {
    if (session < 0)
        throw std::invalid_argument("no session");
    return Service(how, {"install-commit", std::to_string(session)});
}

std::string SessionAbandonService(TPackageService how, int session) {
    if (session < 0)
        throw std::invalid_argument("no session");
    return Service(how, {"install-abandon", std::to_string(session)});
}

bool IsSessionSuccess(std::string_view answer) {
    const size_t start = answer.find_first_not_of(std::string_view(" \t\r\n\0", 5));
    return start != std::string_view::npos && answer.substr(start, 7) == "Success";
}

std::optional<int> ParseSessionCreated(std::string_view answer) {
    if (!IsSessionSuccess(answer))
        return std::nullopt;
    const size_t open = answer.rfind('[');
    const size_t close = answer.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1 ||
        close - open > 11)
        return std::nullopt;
    int64_t n = 0;
    for (char c : answer.substr(open + 1, close - open - 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(n);
}

std::vector<std::string> InstallOptionWords(const TInstallOptions& options) {
    std::vector<std::string> words;
    if (options.reinstall)
        words.push_back("-r");
    if (options.testOnly)
        words.push_back("-t");
    if (options.bypassLowTargetSdk)
        words.push_back("--bypass-low-target-sdk-block");
    return words;
}

} // namespace install
